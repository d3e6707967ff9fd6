// Get from PO-32 in the built bundle with Chromium's fake microphone: a transfer rendered by
// our own command, with silence around it, is captured by the "pcm-capture" worklet and
// decoded through po32_decode_transfer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeProfile, startServer } from './harness.mjs';
import { shareMicBrowserInFile } from './micBrowser.mjs';
import { SNAPSHOT_PATTERNS, renderHouseSnapshot, renderWithBinary, writeMicWav } from '../support/transferAudio.mjs';

const T = { timeout: 240000 };
const mic = shareMicBrowserInFile();

let transfer;
let dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'po32-capture-e2e-'));
  transfer = await renderHouseSnapshot(SNAPSHOT_PATTERNS.slice(0, 2));
});
after(() => rmSync(dir, { recursive: true, force: true }));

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

/**
 * A fresh profile, server and context in the file's browser, whose microphone plays `wav`
 * (or silence); `init(page)` adds to the page before it first loads.
 */
async function withFakeMicrophone(wav, work, { init } = {}) {
  mic.play(wav);
  const profile = makeProfile();
  const server = await startServer(profile);
  const context = await mic.newContext();
  const lines = [];
  try {
    const page = await context.newPage();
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
    await init?.(page);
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
  const wav = join(dir, 'snapshot.wav');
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
    // A loaded machine starves Chromium's fake device, which then hands over runs of zeros and
    // drops sound; a packet it falls in is lost. The take card asks for another play, which
    // the merge of the takes must fill. Takes that lost sound can all miss the same join (one
    // take each packet beside it), so when the takes don't make a whole backup, the backup is
    // recorded again from the start, but only when every take that lost part of it was one
    // the page found starved: a take that lost sound unnoticed, or takes that don't merge
    // though one came through in full, fail the test.
    const ended = '[data-testid="capture-dialog"]:is([data-phase="done"], [data-phase="takes"], [data-phase="failed"])';
    attempts: for (let attempt = 1; ; attempt++) {
      const starved = [];
      for (let take = 1; ; take++) {
        await page.locator(ended).waitFor({ timeout: 90000 });
        const dialog = page.getByTestId('capture-dialog');
        const at = await dialog.getAttribute('data-phase');
        if (Number(await dialog.getAttribute('data-starved') ?? 0) > 0) starved.push(take);
        if (at === 'done') break attempts;
        if (at === 'takes' && await page.locator('[data-action-id="recordTake"]').count()) {
          await page.locator('[data-action-id="recordTake"]').click();
          await phase(page, 'recording', 60000);
          continue;
        }
        const text = await dialog.textContent();
        const rows = at === 'takes' ? await page.getByTestId('takes-card').evaluate((card) => [...card.querySelectorAll('*')]
          .filter((e) => e.children.length === 0 && /^Take \d+: /.test(e.textContent)).map((e) => e.textContent)) : [`Take ${take}: nothing read`];
        for (const row of rows) {
          const n = Number(/^Take (\d+)/.exec(row)[1]);
          assert.ok(!row.endsWith('Came through in full'), `the takes did not make a whole backup though take ${n} came through in full: ${text}`);
          assert.ok(starved.includes(n), `take ${n} lost part of the backup, but the page did not find it starved: ${text}`);
        }
        assert.ok(attempt < 3, `a take was starved in each of 3 attempts: ${text}`);
        console.log(`# attempt ${attempt}: no whole backup after ${take} take(s); the page found take(s) ${starved.join(', ')} starved, so the backup is recorded again from the start`);
        if (at === 'failed') await page.locator('[data-action-id="try-again"]').click();
        else {
          await page.locator('[data-action-id="startOver"]').click();
          await page.getByTestId('capture-record').click();
        }
        await phase(page, 'recording', 60000);
        break;
      }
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
  const wav = join(dir, 'truncated.wav');
  writeMicWav(wav, transfer.subarray(0, Math.round(transfer.length * 0.6)), 7, 8);
  await withFakeMicrophone(wav, async (page) => {
    await page.getByTestId('capture-record').click();
    // A take the page found starved is recorded again (at most three), and said.
    for (let attempt = 1; ; attempt++) {
      await page.locator('[data-testid="capture-dialog"]:is([data-phase="takes"], [data-phase="failed"])').waitFor({ timeout: 60000 });
      const dialog = page.getByTestId('capture-dialog');
      if (await dialog.getAttribute('data-phase') === 'takes') break;
      const text = await dialog.textContent();
      assert.ok(Number(await dialog.getAttribute('data-starved') ?? 0) > 0 && attempt < 3, `the take failed: ${text}`);
      console.log(`# attempt ${attempt}: the page found the take starved, so it is recorded again`);
      await page.locator('[data-action-id="try-again"]').click();
    }
    assert.equal(await page.getByTestId('capture-title').textContent(), 'One More Play Needed');
    const card = page.getByTestId('takes-card');
    assert.match(await card.textContent(), /PO-32 Backup · Take 1 of 2/);
    assert.match(await card.textContent(), /it breaks off at 0:\d\d\./);
    assert.ok(await page.locator('[data-action-id="recordTake"]').isVisible());
  });
});

// Input lost on the way, damaged into the file at a sample offset of its own where the page's
// own watch cannot see it: a run of zeros longer than the watch counts as a starved input, or
// a stretch of the sound gone.
const brokenTakes = [
  ['300 ms of digital silence', (t, at) => { const d = Float32Array.from(t); d.fill(0, at, at + Math.round(0.3 * 44100) + 5); return d; }],
  ['three lost blocks', (t, at) => Float32Array.from([...t.subarray(0, at), ...t.subarray(at + 3 * 128)])],
];
for (const [name, damage] of brokenTakes) {
  test(`a take with ${name} inside the transfer says the recording broke off, keeps the take, and never asks for more volume`, T, async () => {
    const wav = join(dir, 'broken.wav');
    writeMicWav(wav, damage(transfer, Math.round(transfer.length * 0.47) + 13), 7, 8);
    // A take the page's own watch found starved says so anyway: only one it found whole tells
    // whether the break in the file is heard. Such a take is recorded again in a fresh context
    // (at most three).
    for (let attempt = 1; ; attempt++) {
      let starved = false;
      await withFakeMicrophone(wav, async (page) => {
        await page.getByTestId('capture-record').click();
        const dialog = page.getByTestId('capture-dialog');
        await page.locator('[data-testid="capture-dialog"]:is([data-phase="done"], [data-phase="takes"], [data-phase="failed"])').waitFor({ timeout: 120000 });
        const text = await dialog.textContent();
        starved = Number(await dialog.getAttribute('data-starved') ?? 0) > 0;
        if (starved) return;
        assert.equal(await dialog.getAttribute('data-phase'), 'takes', text);
        assert.equal(await page.getByTestId('capture-title').textContent(), 'One More Play Needed');
        const card = await page.getByTestId('takes-card').textContent();
        assert.ok(card.includes('Your computer was too busy while recording, so parts of the sound were lost.'), card);
        assert.doesNotMatch(text, /volume up/i);
        assert.match(card, /Take 1:/, 'the take is kept');
        assert.ok(await page.locator('[data-action-id="recordTake"]').isVisible());
      });
      if (!starved) return;
      assert.ok(attempt < 3, 'the page found the take starved in each of 3 attempts');
      console.log(`# attempt ${attempt}: the page found the take starved, so it is recorded again in a fresh context`);
    }
  });
}

/** 16-bit noise, the same every run. */
function noise(secs, level) {
  const out = new Float32Array(Math.round(secs * 44100));
  let seed = 12345;
  for (let i = 0; i < out.length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    out[i] = level * ((seed / 2 ** 32) * 2 - 1);
  }
  return out;
}

test('loud input that never goes quiet stops at the 0:40 budget and says the input was too loud', T, async () => {
  const wav = join(dir, 'noise.wav');
  writeMicWav(wav, noise(75, 0.9), 2, 2);
  await withFakeMicrophone(wav, async (page) => {
    await page.getByTestId('capture-record').click();
    await phase(page, 'recording', 30000);
    assert.match(await page.getByTestId('capture-header').textContent(), /Up to 0:40/);
    // It stops by itself once the budget is used up; before the fix it ran until Stop.
    await phase(page, 'failed', 90000);
    const error = await page.getByTestId('capture-error').textContent();
    assert.match(error, /too loud/);
    assert.doesNotMatch(error, /volume up/i);
    assert.match(error, /stopped at 0:40/);
    assert.ok(await page.locator('[data-action-id="save-wav"]').isVisible(), 'the take is kept');
  });
});

test('a take the computer starved says so, keeps the take, and is marked for tests', T, async () => {
  const wav = join(dir, 'snapshot.wav');
  writeMicWav(wav, transfer, 7, 8);
  // Starves the audio render thread as a loaded machine does: beside the capture node, a
  // node of the test's own makes every 200th render quantum take 250 ms.
  const stall = (page) => page.addInitScript(() => {
    const staller = `registerProcessor('test-staller', class extends AudioWorkletProcessor {
      n = 0;
      process() {
        if (++this.n % 200 === 0) { const t = Date.now(); while (Date.now() - t < 250); }
        return true;
      }
    });`;
    const url = URL.createObjectURL(new Blob([staller], { type: 'text/javascript' }));
    const Base = window.AudioWorkletNode;
    const stalled = new WeakSet();
    window.AudioWorkletNode = class extends Base {
      constructor(ctx, name, options) {
        super(ctx, name, options);
        if (name !== 'pcm-capture' || stalled.has(ctx)) return;
        stalled.add(ctx);
        ctx.audioWorklet.addModule(url).then(() => new Base(ctx, 'test-staller').connect(ctx.destination));
      }
    };
  });
  await withFakeMicrophone(wav, async (page) => {
    await page.getByTestId('capture-record').click();
    // Nothing read fails the take; on a machine loaded beside the test some of the backup can
    // still come through between the stalls, and the take is kept as a first take. Either way
    // the page says the computer lost sound.
    const dialog = page.getByTestId('capture-dialog');
    await page.locator('[data-testid="capture-dialog"]:is([data-phase="failed"], [data-phase="takes"])').waitFor({ timeout: 120000 })
      .catch(async (e) => { e.message = `${await dialog.getAttribute('data-phase')}: ${await dialog.textContent()}\n${e.message}`; throw e; });
    const text = await dialog.textContent();
    assert.ok(Number(await dialog.getAttribute('data-starved')) > 0, `the starved take is marked: ${text}`);
    const starved = 'Your computer was too busy while recording, so parts of the sound were lost. Close other programs and record again.';
    if (await dialog.getAttribute('data-phase') === 'failed') {
      assert.equal(await page.getByTestId('capture-error').textContent(), starved);
      assert.ok(await page.locator('[data-action-id="save-wav"]').isVisible(), 'the take is kept');
      assert.ok(await page.locator('[data-action-id="try-again"]').isVisible());
    } else {
      assert.ok((await page.getByTestId('takes-card').textContent()).includes(starved), text);
      assert.match(text, /Take 1:/, 'the take is kept');
    }
  }, { init: stall });
});

test('files the program made read as what they hold; a cut backup lights the keys of the sounds that came through', T, async () => {
  const made = await renderWithBinary(async (client, kit) => {
    const sound = kit.houseKitSounds()[0];
    return {
      'po32-inst-1.wav': await client.renderInstrument(1, sound.left, sound.right),
      'po32-pattern-11.wav': await client.renderPattern([{ step: 0, instrument: 1, fillRate: 1, accent: true }], 10, 120, 0),
    };
  });
  await withFakeMicrophone(null, async (page) => {
    const open = async (name, samples) => {
      const path = join(dir, name);
      writeMicWav(path, samples, 1, 1);
      await page.getByTestId('capture-open').setInputFiles(path);
      await phase(page, 'done', 60000);
    };
    const lcd = () => page.getByTestId('capture-lcd').textContent();
    const lit = () => page.getByTestId('capture-keys').locator('[data-lit]').evaluateAll((keys) => keys.map((k) => [...k.parentNode.children].indexOf(k)));
    for (const [name, samples] of Object.entries(made)) {
      await open(name, samples);
      assert.equal(await page.getByTestId('capture-title').textContent(), 'Backup Ready', name);
      assert.match(await page.getByTestId('capture-header').textContent(), /Read Without Errors/, name);
      assert.doesNotMatch(await lcd(), /0:00/, name);
      assert.equal((await lit()).length, 16, name);
      await page.keyboard.press('Escape');
      await page.getByTestId('capture-dialog').waitFor({ state: 'detached' });
    }
    // The first 45 % of a backup: the sounds come first, so most of them are through.
    await open('cut.wav', transfer.subarray(0, Math.round(transfer.length * 0.45)));
    assert.equal(await page.getByTestId('capture-title').textContent(), 'Some of the Backup Came Through');
    assert.match(await page.getByTestId('capture-header').textContent(), /Read in Part/);
    const sounds = Number(/^(\d+) sounds?/.exec(await page.getByTestId('capture-summary').textContent())[1]);
    assert.ok(sounds > 0 && sounds < 16, `${sounds} sounds came through`);
    assert.equal((await lit()).length, sounds);
  });
});
