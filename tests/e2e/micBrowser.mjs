// One headless Chromium per test file for the tests that record from the fake microphone.
// Chromium takes its capture file as a launch flag, but opens the file again for each new
// stream and plays it from its start, so the file's tests share one browser: a test puts its
// take at the browser's one capture path before its page opens the stream, and gets a context
// of its own (cookies and web storage in memory, gone with the context). A test about a
// browser restart, or one that needs a profile on disk, still launches its own.
import { copyFileSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after } from 'node:test';
import { CHROMIUM_ARGS, HEADLESS_SHELL } from './harness.mjs';
import { wavHeader } from '../support/wav.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'ui', 'package.json'))('playwright-core');

/** The flags that give Chromium a microphone playing `captureFile` (`loop: false` plays it once per stream). */
export function fakeMicArgs(captureFile, { loop = true } = {}) {
  return ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required',
    `--use-file-for-fake-audio-capture=${captureFile}${loop ? '' : '%noloop'}`];
}

/**
 * Call once at the top of a test file: answers `{ play, newContext }`. `play(file)` makes
 * `file` what the next stream hears (a second of silence when null); `newContext()` opens a
 * fresh context in the file's browser, launched on first use and closed after the file's
 * last test. Tests in a file run one at a time, so a take in place stays until the next `play`.
 */
export function shareMicBrowserInFile({ loop = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kestrine-mic-'));
  const captureFile = join(dir, 'mic.wav');
  const silence = join(dir, 'silence.wav');
  writeFileSync(silence, Buffer.concat([wavHeader(44100 * 2, 44100, 1), Buffer.alloc(44100 * 2)]));
  const play = (file) => {
    // Copied beside it and renamed over it: a stream opened meanwhile reads a whole file.
    const next = join(dir, 'next.wav');
    copyFileSync(file ?? silence, next);
    renameSync(next, captureFile);
  };
  play(null);
  let launched = null;
  after(async () => {
    const browser = await launched?.catch(() => null);
    await browser?.close().catch(() => {});
    rmSync(dir, { recursive: true, force: true });
  });
  const newContext = async (options = {}) => {
    let browser = await launched?.catch(() => null);
    if (!browser?.isConnected()) {
      launched = chromium.launch({ executablePath: HEADLESS_SHELL, headless: true, args: [...CHROMIUM_ARGS, ...fakeMicArgs(captureFile, { loop })] });
      browser = await launched;
    }
    return browser.newContext(options);
  };
  return { play, newContext, captureFile };
}
