// What the window benchmarks share: finding a build that allows automation (release builds
// refuse --automation), and the median they report.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

/**
 * Points KESTRINE_BIN at a test-hooks build (KESTRINE_WINDOW_BIN, KESTRINE_BIN, else
 * build/kestrine), or says why `what` is skipped and exits 0: benchmarks never fail the run.
 */
export function useWindowBuild(what, script) {
  const candidates = [process.env.KESTRINE_WINDOW_BIN, process.env.KESTRINE_BIN, join(root, 'build', 'kestrine')].filter(Boolean);
  // A build without automation says so and exits 2 before it starts anything.
  const bin = candidates.find((b) => existsSync(b) && spawnSync(b, ['--automation', '--help'], { timeout: 10000 }).status === 0);
  if (!bin) {
    console.log(`${what} skipped: it drives the window over WebDriver, which only a test-hooks build allows `
      + `(tried ${candidates.join(', ')}); run \`make build-test\` and then \`KESTRINE_WINDOW_BIN=build/kestrine node bench/${script}\``);
    process.exit(0);
  }
  if (!existsSync('/usr/bin/WebKitWebDriver')) {
    console.log(`${what} skipped: WebKitWebDriver is missing (Debian package webkit2gtk-driver)`);
    process.exit(0);
  }
  process.env.KESTRINE_BIN = bin;
}

export { median } from './goal.mjs';
