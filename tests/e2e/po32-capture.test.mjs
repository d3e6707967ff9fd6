// Get from PO-32 in the built bundle with Chromium's fake microphone: a transfer rendered by
// our own command, with silence around it, is captured by the "pcm-capture" worklet and
// decoded through po32_decode_transfer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, makeProfile, startServer } from './harness.mjs';
import { startKestrine } from '../ipc/harness.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'ui', 'package.json'))('playwright-core');
const RATE = 44100;
const T = { timeout: 240000 };

let transfer;

/** 16-bit mono WAV at 44,100 Hz: `before` s of silence, the samples, `after` s of silence. */
function wavFile(path, samples, beforeSecs, afterSecs) {
  const pad = (s) => Math.round(s * RATE);
  const n = pad(beforeSecs) + samples.length + pad(afterSecs);
  const bytes = Buffer.alloc(44 + n * 2);
  bytes.write('RIFF', 0); bytes.writeUInt32LE(36 + n * 2, 4); bytes.write('WAVE', 8);
  bytes.write('fmt ', 12); bytes.writeUInt32LE(16, 16); bytes.writeUInt16LE(1, 20); bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(RATE, 24); bytes.writeUInt32LE(RATE * 2, 28); bytes.writeUInt16LE(2, 32); bytes.writeUInt16LE(16, 34);
  bytes.write('data', 36); bytes.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < samples.length; i++) {
    const v = Math.max(-1, Math.min(1, samples[i] * 0.8));
    bytes.writeInt16LE(Math.round(v * 32767), 44 + (pad(beforeSecs) + i) * 2);
  }
  writeFileSync(path, bytes);
}

before(async () => {
  const k = await startKestrine();
  try {
    globalThis.__KESTRINE__ = { transport: 'loopback', invokeKey: k.key, ipcBase: `${k.base}ipc/` };
    const client = await importUiModule('po32/client/index.ts');
    const kit = await importUiModule('po32/kit/index.ts');
    const instruments = kit.houseKitSounds().map((s) => ({ instrument: s.instrument, left: s.left, right: s.right }));
    const patterns = [
      { patternNumber: 0, steps: [{ step: 0, instrument: 1, fillRate: 1, accent: true }, { step: 4, instrument: 3, fillRate: 1, accent: false }] },
      { patternNumber: 1, steps: [{ step: 8, instrument: 2, fillRate: 2, accent: false }] },
    ];
    transfer = await client.po32Client.renderSnapshot(instruments, patterns, 124, 0, [0, 1]);
  } finally {
    delete globalThis.__KESTRINE__;
    await k.stop();
  }
});

/** Waits for the dialog's phase; a timeout names the phase and texts it stood at. */
async function phase(page, name, timeout) {
  try {
    await page.locator(`[data-testid="capture-dialog"][data-phase="${name}"]`).waitFor({ timeout });
  } catch (e) {
    const at = await page.evaluate(() => {
      const d = document.querySelector('[data-testid="capture-dialog"]');
      return d ? `${d.getAttribute('data-phase')}: ${d.textContent}` : 'no dialog';
    });
    e.message = `waiting for "${name}", the dialog was at ${at}\n${e.message}`;
    throw e;
  }
}

async function withFakeMicrophone(wav, work) {
  const profile = makeProfile();
  mkdirSync(join(profile.env.HOME, 'Downloads'), { recursive: true });
  const server = await startServer(profile);
  const context = await chromium.launchPersistentContext(join(profile.dir, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`,
      '--autoplay-policy=no-user-gesture-required'],
  });
  const lines = [];
  try {
    const page = context.pages()[0] ?? await context.newPage();
    page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`));
    // Counts the capture worklet nodes the page makes, so the test knows which path recorded.
    await page.addInitScript(() => {
      const Base = window.AudioWorkletNode;
      window.__workletNodes = [];
      window.AudioWorkletNode = class extends Base {
        constructor(ctx, name, options) {
          super(ctx, name, options);
          window.__workletNodes.push(name);
        }
      };
    });
    await page.goto(server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    await page.evaluate(() => { history.pushState(null, '', '/kit-gallery'); window.dispatchEvent(new PopStateEvent('popstate')); });
    await page.getByTestId('capture-fixture').waitFor();
    await work(page, profile);
  } catch (e) {
    e.message += `\nconsole:\n${lines.slice(-30).join('\n')}`;
    throw e;
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    profile.cleanup();
  }
  assert.ok(!lines.some((l) => /Content Security Policy/i.test(l)), lines.join('\n'));
}

test('a fake-microphone snapshot take runs lead-in, starts on sound, stops on silence and is ready', T, async () => {
  const wav = join(makeProfile().dir, 'snapshot.wav');
  wavFile(wav, transfer, 7, 8);
  await withFakeMicrophone(wav, async (page) => {
    // The served page may add a worklet module from a blob URL.
    assert.equal(await page.evaluate(async () => {
      const ctx = new AudioContext();
      const url = URL.createObjectURL(new Blob(['registerProcessor("probe", class extends AudioWorkletProcessor { process() { return true; } })'], { type: 'text/javascript' }));
      try { await ctx.audioWorklet.addModule(url); return 'added'; } catch (e) { return String(e); } finally { await ctx.close(); }
    }), 'added');
    await page.getByTestId('capture-record').click();
    await phase(page, 'leadin', 30000);
    await phase(page, 'armed', 30000);
    await phase(page, 'recording', 30000);
    assert.equal(await page.getByTestId('capture-title').textContent(), 'Receiving the Backup');
    // A machine starved of time can drop frames in Chromium's fake device itself; the take
    // card then asks for another play, which the merge of the takes must fill.
    for (let take = 1; ; take++) {
      await page.locator('[data-testid="capture-dialog"][data-phase="done"], [data-testid="capture-dialog"][data-phase="takes"]').waitFor({ timeout: 90000 });
      if (await page.locator('[data-testid="capture-dialog"][data-phase="done"]').count()) break;
      assert.ok(take < 3, `still no whole backup after ${take} takes: ${await page.getByTestId('takes-card').textContent()}`);
      await page.locator('[data-action-id="recordTake"]').click();
      await phase(page, 'recording', 60000);
    }
    await phase(page, 'done', 1000);
    assert.equal(await page.getByTestId('capture-title').textContent(), 'Backup Ready');
    assert.equal(await page.getByTestId('capture-summary').textContent(), '16 sounds, 2 patterns and the timing came through.');
    assert.equal(await page.getByTestId('capture-lcd').locator('.fnw-CaptureDialog-lcdLabel').textContent(), 'DONE');
    const nodes = await page.evaluate(() => window.__workletNodes);
    assert.ok(nodes.length >= 1 && nodes.every((n) => n === 'pcm-capture'), nodes.join());
  });
});

test('a truncated take asks for one more play', T, async () => {
  const wav = join(makeProfile().dir, 'truncated.wav');
  wavFile(wav, transfer.subarray(0, Math.round(transfer.length * 0.6)), 7, 8);
  await withFakeMicrophone(wav, async (page) => {
    await page.getByTestId('capture-record').click();
    await phase(page, 'takes', 60000);
    assert.equal(await page.getByTestId('capture-title').textContent(), 'One More Play Needed');
    const card = page.getByTestId('takes-card');
    assert.match(await card.textContent(), /PO-32 Backup · Take 1 of 2/);
    assert.match(await card.textContent(), /it breaks off at 0:\d\d\./);
    assert.ok(await page.locator('[data-action-id="recordTake"]').isVisible());
  });
});
