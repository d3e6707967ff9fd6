// Shared by the PO-33 Backups browser tests and benchmark: generated backups as the fake
// microphone's file, and headless Chromium that records from it.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, HEADLESS_SHELL, binaryPath, goToRoute } from './harness.mjs';
import { wavHeader } from '../support/wav.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'ui', 'package.json'))('playwright-core');
export const GEN = join(dirname(binaryPath()), 'native', 'vorlig', 'vorlig_gen_backup');
export const RATE = 44_100;

/** 16-bit stereo PCM WAV bytes of interleaved floats. */
export function pcm16Wav(floats, rate = RATE) {
  const samples = new Int16Array(floats.length);
  for (let i = 0; i < floats.length; i++) samples[i] = Math.max(-32768, Math.min(32767, Math.round(floats[i] * 32767)));
  const data = Buffer.from(samples.buffer);
  return Buffer.concat([wavHeader(data.length, rate, 2), data]);
}

/**
 * A generated backup take as the fake microphone's file: 16-bit stereo PCM (44.1 kHz unless `rate` says)
 * with silence around it (the fake microphone plays it from the start of each stream).
 */
export function micFile(dir, name, genArgs, { before = 7, after = 8, bytes = 6000, rate = RATE } = {}) {
  const raw = join(dir, `${name}.gen.wav`);
  const body = join(dir, `${name}.bin`);
  execFileSync(GEN, ['--rate', String(rate), '--bytes', String(bytes), '--sounds', '2', '--patterns', '2', ...genArgs, raw, body]);
  const src = readFileSync(raw);
  const floats = new Float32Array(src.buffer.slice(src.byteOffset + 44, src.byteOffset + src.length));
  const pad = (s) => Math.round(s * rate) * 2;
  const all = new Float32Array(pad(before) + floats.length + pad(after));
  all.set(floats, pad(before));
  const mic = join(dir, `${name}.mic.wav`);
  writeFileSync(mic, pcm16Wav(all, rate));
  // The frames from the first to the last sample a take counts as sound (level 0.25).
  let first = -1;
  let last = -1;
  for (let i = 0; i < all.length; i++) {
    if (Math.abs(Math.round(all[i] * 32767) / 32767) >= 10 ** -2.25) {
      if (first < 0) first = i;
      last = i;
    }
  }
  const soundFrames = first < 0 ? 0 : (last >> 1) - (first >> 1) + 1;
  return { mic, raw, body: readFileSync(body), gen: src, frames: floats.length / 2, soundFrames };
}

/** Headless Chromium whose microphone plays `captureFile` once, PO-33 support on. */
export async function browser(profile, captureFile, cookies = []) {
  const args = [...CHROMIUM_ARGS, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required'];
  if (captureFile) args.push(`--use-file-for-fake-audio-capture=${captureFile}%noloop`);
  const context = await chromium.launchPersistentContext(join(profile.dir, 'chromium'), {
    executablePath: HEADLESS_SHELL, headless: true, args,
  });
  if (cookies.length) await context.addCookies(cookies);
  return { context, page: await po33Page(context) };
}

/** PO-33 support on in every page of `context`; answers its page (a new one where it has none). */
export async function po33Page(context) {
  await context.addInitScript(() => { localStorage.setItem('po_po33_support', 'true'); });
  context.setDefaultTimeout(60000);
  return context.pages()[0] ?? context.newPage();
}

/** Launch URL first (the bootstrap and its cookie), then the page by the app's own route change. */
export async function openPo33(server, page) {
  await page.goto(server.url);
  await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
  await goToRoute(page, '/po33');
  // The inputs are listed first: the fake microphone restarts its file for every stream.
  await page.locator('[data-testid="po33-backups-page"][data-inputs="listed"]').waitFor();
}

/**
 * The file a save wrote into `folder`, read once the page has shown its receipt: the file
 * appears as soon as it is created, before all of its bytes are in.
 */
export async function savedFile(page, folder, prefix, timeout = 60000) {
  const receipt = page.locator('.mantine-Notification-root').filter({ hasText: `Saved ${prefix}` });
  await receipt.first().waitFor({ timeout });
  const text = await receipt.first().textContent();
  const name = readdirSync(folder).find((f) => f.startsWith(prefix) && text.includes(f));
  if (!name) throw new Error(`the receipt "${text}" names no file in ${folder}`);
  const bytes = readFileSync(join(folder, name));
  // A RIFF file is whole when its size field counts every byte after it.
  if (bytes.toString('latin1', 0, 4) === 'RIFF' && bytes.readUInt32LE(4) + 8 !== bytes.length) {
    throw new Error(`${name} holds ${bytes.length} bytes, its header says ${bytes.readUInt32LE(4) + 8}`);
  }
  return { name, bytes };
}

/**
 * po33_decode_take of WAV bytes alone from the page, `runs` times: the status, the error text
 * or the raw body of the first run, and the median time (ms).
 */
export async function decodeTakeFromPage(page, wav, runs = 1) {
  const r = await page.evaluate(async ([b64, n]) => {
    const body = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const boot = window.__KESTRINE__;
    const times = [];
    let first = null;
    for (let k = 0; k < n; k++) {
      const t0 = performance.now();
      const res = await fetch(boot.ipcBase + 'po33_decode_take', {
        method: 'POST',
        headers: { 'Content-Type': 'application/octet-stream', 'Kestrine-Invoke-Key': boot.invokeKey, 'po33-takes': '' },
        body,
      });
      const reply = new Uint8Array(await res.arrayBuffer());
      times.push(performance.now() - t0);
      if (res.status !== 200) return { status: res.status, error: new TextDecoder().decode(reply).slice(0, 200) };
      if (!first) {
        const json = new DataView(reply.buffer).getUint32(0, true);
        let text = '';
        for (const b of reply.subarray(4 + json)) text += String.fromCharCode(b);
        first = btoa(text);
      }
    }
    return { status: 200, rawBody: first, ms: times.sort((a, b) => a - b)[Math.floor(n / 2)] };
  }, [Buffer.from(wav).toString('base64'), runs]);
  return r.status === 200 ? { ...r, rawBody: Buffer.from(r.rawBody, 'base64') } : r;
}
