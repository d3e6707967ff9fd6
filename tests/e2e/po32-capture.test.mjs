// Get from PO-32 in the built bundle with Chromium's fake microphone: a transfer rendered by
// our own command, with silence around it, is captured by the "pcm-capture" worklet and
// decoded through po32_decode_transfer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, makeProfile, startServer } from './harness.mjs';
import { SNAPSHOT_PATTERNS, renderHouseSnapshot, writeMicWav } from '../support/transferAudio.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'ui', 'package.json'))('playwright-core');
const T = { timeout: 240000 };

let transfer;

before(async () => {
  transfer = await renderHouseSnapshot(SNAPSHOT_PATTERNS.slice(0, 2));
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
  writeMicWav(wav, transfer, 7, 8);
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
  writeMicWav(wav, transfer.subarray(0, Math.round(transfer.length * 0.6)), 7, 8);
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
