// Bundles UI modules into one script that a test evaluates inside the served page, so
// the shipped code runs against the real binary. The page's CSP does not apply to
// scripts evaluated through the browser's own protocol.
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { noCss, workletUrls } from '../../bench/ui-bundle.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../../ui');
const require = createRequire(join(ui, 'package.json'));

/**
 * `source` is module text whose imports are UI paths relative to ui/ (for example
 * "po33/engine/index.ts") or @kestrine/<package>; the script puts its exports on
 * `window[globalName]`.
 */
export async function bundleForPage(source, globalName) {
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const dir = mkdtempSync(join(tmpdir(), 'kestrine-page-bundle-'));
  try {
    const entry = join(dir, 'entry.ts');
    writeFileSync(entry, source.replace(/from '(?!@kestrine\/)([^']+)'/g, (_m, p) => `from '${join(ui, p)}'`));
    const alias = {};
    for (const name of ['native', 'dsp', 'library', 'ui']) alias[`@kestrine/${name}`] = join(ui, 'packages', name, 'src', 'index.ts');
    const bundle = await rolldown({ input: entry, platform: 'browser', resolve: { alias }, plugins: [noCss, workletUrls], logLevel: 'silent' });
    const out = join(dir, 'out.js');
    await bundle.write({ file: out, format: 'iife', name: globalName, codeSplitting: false });
    await bundle.close();
    return readFileSync(out, 'utf8');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
