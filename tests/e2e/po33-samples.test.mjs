// The PO-33 Samples page in the real binary over loopback: sounds made by sox imported into
// slots, the refusals, Clear with and without Undo, leaving at once, a restart, the Corvel
// export checked with unzip and soxi, chopping a click file, the sampling run, and a take
// through Chromium's fake microphone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, HEADLESS_SHELL, invokeFromPage, launchApp, makeProfile, openBrowser, shareBrowserInFile, startServer } from './harness.mjs';
import { wavHeader } from '../support/wav.mjs';
import { openInApp, seedKit } from './po33Kit.mjs';

shareBrowserInFile();

const T = { timeout: 240000 };
const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'ui', 'package.json'))('playwright-core');

const appData = (profile) => join(profile.env.XDG_DATA_HOME, 'com.fenwright.kestrine');
const kitFolder = (profile) => join(appData(profile), 'po33-kits', 'kit');
const kitFiles = (profile) => (existsSync(kitFolder(profile)) ? readdirSync(kitFolder(profile)).sort() : []);
const downloads = (profile) => join(profile.env.HOME, 'Downloads');
const s = (t) => `${t.toFixed(2)}\u00a0s`;

function sox(dir, name, args) {
  const out = join(dir, name);
  execFileSync('sox', ['-n', ...args.split(' ').map((a) => (a === 'OUT' ? out : a))]);
  return out;
}

/**
 * An MP3 of `frames` silent MPEG-1 Layer III frames (48 kHz mono, 32 kbit/s: 96 bytes and
 * 1,152 samples each); sox here has no MP3 encoder, and silent frames need none.
 */
function silentMp3(dir, name, frames) {
  const frame = Buffer.alloc(96);
  frame.set([0xff, 0xfb, 0x14, 0xc0]);
  const out = join(dir, name);
  writeFileSync(out, Buffer.concat(Array.from({ length: frames }, () => frame)));
  return out;
}

/** Clicks of 2 ms at the given seconds in silence, 48 kHz 16-bit mono. */
function clickWav(dir, name, seconds, clicks) {
  const rate = 48000;
  const n = Math.round(seconds * rate);
  const data = Buffer.alloc(n * 2);
  for (const at of clicks) {
    const start = Math.round(at * rate);
    for (let i = 0; i < 96; i++) data.writeInt16LE(Math.round(Math.sin(i * 0.6) * 0.8 * 32767 * (1 - i / 96)), (start + i) * 2);
  }
  const out = join(dir, name);
  writeFileSync(out, Buffer.concat([wavHeader(data.length, rate, 1), data]));
  return out;
}

/**
 * The largest difference between `xs` and the sine of `freq` that fits it best (its level
 * and phase found by least squares), leaving out `edge` samples at each end.
 */
function toneResidue(xs, freq, rate, edge) {
  const w = (2 * Math.PI * freq) / rate;
  let ss = 0, cc = 0, sc = 0, xsn = 0, xcs = 0;
  for (let i = edge; i < xs.length - edge; i++) {
    const sn = Math.sin(w * i), cs = Math.cos(w * i);
    ss += sn * sn; cc += cs * cs; sc += sn * cs; xsn += xs[i] * sn; xcs += xs[i] * cs;
  }
  const det = ss * cc - sc * sc;
  const a = (xsn * cc - xcs * sc) / det;
  const b = (xcs * ss - xsn * sc) / det;
  let worst = 0;
  for (let i = edge; i < xs.length - edge; i++) worst = Math.max(worst, Math.abs(xs[i] - a * Math.sin(w * i) - b * Math.cos(w * i)));
  return worst;
}

async function waitFor(check, what, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** A record of the page's store "po33-kit". */
function kitRecord(page, key) {
  return page.evaluate((k) => new Promise((resolveRecord, reject) => {
    const req = indexedDB.open('kestrine');
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains('po33-kit')) {
        db.close();
        resolveRecord(null);
        return;
      }
      const get = db.transaction('po33-kit', 'readonly').objectStore('po33-kit').get(k);
      get.onsuccess = () => {
        db.close();
        resolveRecord(get.result ?? null);
      };
      get.onerror = () => reject(get.error);
    };
  }), key);
}

async function recycleList(page) {
  const r = await invokeFromPage(page, 'plugin:fenwright-library|recycle_list', {});
  assert.equal(r.status, 200, r.body);
  const body = JSON.parse(r.body);
  return Array.isArray(body) ? body : body.entries ?? [];
}

async function openSamples(page, origin) {
  await page.goto(new URL('/po33-samples', origin).href);
  await page.locator('.fnw-Po33Samples[data-phase="ready"]').waitFor({ timeout: 30000 });
}

async function enablePo33(page, launchUrl) {
  await page.goto(launchUrl);
  await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
  await page.evaluate(() => localStorage.setItem('po_po33_support', 'true'));
}

const tile = (page, n) => page.locator(`.fnw-Po33Tile[data-slot="${n}"]`);
const notice = (page, text) => page.locator('.mantine-Notification-root').filter({ hasText: text });

async function importInto(page, n, file) {
  await tile(page, n).click();
  await page.locator('[data-testid="po33-import-sound"]').setInputFiles(file);
}

/** Route change inside the page, so the page unmounts as it does when the user leaves it. */
const leaveInApp = (page, path) => page.evaluate((p) => {
  window.history.pushState({}, '', p);
  window.dispatchEvent(new PopStateEvent('popstate'));
}, path);

test('imports, refusals, Clear with and without Undo, leaving at once, a restart and the Corvel export', T, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'po33-sounds-'));
  // Its own browser, on the profile the restart opens again.
  const app = await launchApp({ ownBrowser: true });
  let { context, server, page } = app;
  try {
    const { profile, origin } = app;
    const files = [
      [1, sox(dir, 'kick.wav', '-r 44100 -c 2 -b 16 OUT synth 1 sine 19500 gain -3'), 'kick', 1],
      [2, sox(dir, 'tone24.wav', '-r 48000 -c 1 -b 24 OUT synth 0.5 sine 660 gain -3'), 'tone24', 0.5],
      [3, sox(dir, 'float32.wav', '-r 48000 -c 1 -e floating-point -b 32 OUT synth 2 sine 220 gain -3'), 'float32', 2],
      [4, sox(dir, 'pad.aiff', '-r 48000 -c 2 -b 16 OUT synth 0.75 sine 330 gain -3'), 'pad', 0.75],
      [5, sox(dir, 'bell.flac', '-r 48000 -c 1 -b 16 OUT synth 1.5 sine 880 gain -3'), 'bell', 1.5],
    ];
    const long = sox(dir, 'long.wav', '-r 8000 -c 1 -b 16 OUT synth 150 sine 300 gain -3');
    const damaged = join(dir, 'damaged.wav');
    writeFileSync(damaged, Buffer.concat([Buffer.from('RIFF\x24\x00\x01\x00WAVEfmt \x10\x00\x00\x00', 'latin1'), Buffer.alloc(64, 0xee)]));

    await enablePo33(page, server.url);
    await openSamples(page, origin);
    for (const [n, file, name, seconds] of files) {
      await importInto(page, n, file);
      await notice(page, `Loaded “${file.split('/').pop()}” into slot ${n}.`).waitFor();
      await waitFor(async () => (await tile(page, n).getAttribute('aria-label')) === `Slot ${n}: ${name}, ${s(seconds)}`, `slot ${n}`);
    }

    await importInto(page, 1, long);
    await notice(page, 'That sound is longer than 2 minutes. Trim it first: the PO-33 holds 40 seconds in all.').waitFor({ timeout: 30000 });
    await importInto(page, 1, damaged);
    const damagedText = await notice(page, "Slot 1 hasn't changed.").textContent({ timeout: 15000 });
    assert.match(damagedText, /^I couldn't read this WAV file\. .* Slot 1 hasn't changed\.$|^This file looks damaged, so I couldn't read it\. Slot 1 hasn't changed\.$/);
    assert.equal(await tile(page, 1).getAttribute('aria-label'), `Slot 1: kick, ${s(1)}`);

    // Saved: one raw float file per sound, named in the version 2 record.
    await waitFor(async () => kitFiles(profile).length === 5, 'five kit files');
    // The files are written before the record that names them.
    // A record saved while the last import was still going names fewer sounds.
    await waitFor(async () => (await kitRecord(page, 'kit'))?.slots?.slice(0, 5).every((x) => x?.source) === true, 'the kit record of five sounds');
    const kit = await kitRecord(page, 'kit');
    assert.equal(kit.version, 2);
    assert.equal(kit.slots.length, 16);
    assert.deepEqual(kit.slots.slice(0, 5).map((x) => x.source.name), ['kick', 'tone24', 'float32', 'pad', 'bell']);
    assert.deepEqual(kit.slots.slice(0, 5).map((x) => x.source.file).sort(), kitFiles(profile));
    assert.equal(kit.slots[0].source.frames, 44100);
    const file2 = kit.slots[1].source.file;
    const file3 = kit.slots[2].source.file;

    // Clear and Undo: the sound comes back, nothing reaches the bin, its file stays.
    await tile(page, 2).click();
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    await notice(page, 'Cleared Slot 2. “tone24” goes to the Recycle Bin.').waitFor();
    assert.equal(await tile(page, 2).getAttribute('aria-label'), 'Slot 2: empty');
    await page.waitForTimeout(1200);
    assert.ok(kitFiles(profile).includes(file2));
    assert.deepEqual(await recycleList(page), []);
    await notice(page, 'Cleared Slot 2.').getByRole('button', { name: 'Undo' }).click();
    await waitFor(async () => (await tile(page, 2).getAttribute('aria-label')) === `Slot 2: tone24, ${s(0.5)}`, 'slot 2 back');
    await page.waitForTimeout(1200);
    assert.deepEqual(await kitRecord(page, 'dropped'), {});
    assert.equal((await kitRecord(page, 'kit')).slots[1].source.file, file2);
    assert.deepEqual(await recycleList(page), []);

    // Clear without Undo, an edit, and leaving at once: the edit is saved, the sound is in
    // the bin and its file is gone.
    await tile(page, 3).click();
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    await notice(page, 'Cleared Slot 3. “float32” goes to the Recycle Bin.').getByRole('button', { name: 'Dismiss' }).click();
    await tile(page, 1).click();
    await page.getByLabel('Fade In (ms)').fill('25');
    await leaveInApp(page, '/po33');
    await waitFor(async () => !kitFiles(profile).includes(file3), 'the cleared file removed');
    const entries = await recycleList(page);
    assert.equal(entries.length, 1);
    assert.equal(entries[0].name, 'float32');
    assert.equal(entries[0].kind, 'po33.sound');
    assert.deepEqual(entries[0].item.origin, { appStore: 'po33-kit', recordId: file3 });
    assert.deepEqual(entries[0].item.members.map((m) => [m.path, m.role]).sort(), [[file3, 'audio'], ['slot.json', 'slot']]);
    const saved = await waitFor(async () => {
      const k = await kitRecord(page, 'kit');
      return k.slots[0].edits.fadeInMs === 25 && k;
    }, 'the edit saved on leaving');
    assert.equal(saved.slots[2].source, null);

    // A restart reads the kit back from its files.
    const port = Number(new URL(server.url).port);
    await context.close();
    await server.stop();
    server = await startServer(profile, { port });
    context = await openBrowser(profile);
    page = context.pages()[0] ?? await context.newPage();
    await page.setViewportSize({ width: 1280, height: 900 });
    await enablePo33(page, server.url);
    await openSamples(page, origin);
    const labels = [];
    for (const n of [1, 2, 3, 4, 5]) labels.push(await tile(page, n).getAttribute('aria-label'));
    assert.deepEqual(labels.map((l) => l.replace(/, [^,]*$/, '')), ['Slot 1: kick', 'Slot 2: tone24', 'Slot 3: empty', 'Slot 4: pad', 'Slot 5: bell']);

    // The export: stored 16-bit mono WAVs at 48 kHz in slot order.
    await page.getByRole('button', { name: 'Export for Corvel' }).click();
    const receipt = await notice(page, 'Saved 4 sounds for Corvel to').textContent({ timeout: 30000 });
    assert.equal(receipt, `Saved 4 sounds for Corvel to ${downloads(profile)}.`);
    const zip = join(downloads(profile), 'po33-kit-for-corvel.zip');
    execFileSync('unzip', ['-t', zip]);
    const listing = execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).trim().split('\n');
    assert.deepEqual(listing, ['01 kick.wav', '02 tone24.wav', '04 pad.wav', '05 bell.wav']);
    const out = join(dir, 'unzipped');
    execFileSync('unzip', ['-q', zip, '-d', out]);
    for (const [name, seconds] of [['01 kick.wav', 1], ['02 tone24.wav', 0.5], ['04 pad.wav', 0.75], ['05 bell.wav', 1.5]]) {
      const soxi = (flag) => execFileSync('soxi', [flag, join(out, name)], { encoding: 'utf8' }).trim();
      assert.deepEqual([soxi('-r'), soxi('-c'), soxi('-b'), soxi('-s')], ['48000', '1', '16', String(Math.round(seconds * 48000))], name);
    }
    // The 44.1 kHz kick, a 19.5 kHz tone (high, where resamplers part), taken to 48 kHz is
    // still that tone within the native resampler's tolerance, the 16-bit steps of the files
    // on both sides included (sox's own high-quality rate change: 6e-5).
    const kick = readFileSync(join(out, '01 kick.wav'));
    const pcm = Array.from({ length: (kick.length - 44) / 2 }, (_, i) => kick.readInt16LE(44 + 2 * i) / 32768);
    const residue = toneResidue(pcm, 19500, 48000, 4800);
    assert.ok(residue < 2e-4, `the exported kick is off its tone by up to ${residue}`);
    assert.equal(app.consoleLines.filter((l) => l.startsWith('pageerror')).length, 0, app.consoleLines.join('\n'));
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    app.profile.cleanup();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('Ogg Vorbis and MP3 files import; the sample editor link sits under the export', T, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'po33-sounds-'));
  const app = await launchApp();
  const { context, server, page } = app;
  try {
    await enablePo33(page, server.url);
    await openSamples(page, app.origin);
    const files = [
      [1, sox(dir, 'snare.ogg', '-r 48000 -c 2 OUT synth 1.25 sine 500 gain -3'), 'snare', 1.25],
      [2, sox(dir, 'rim.ogg', '-r 44100 -c 1 OUT synth 0.5 sine 700 gain -3'), 'rim', 0.5],
      // 125 frames of 1,152 samples at 48 kHz; a decoder may drop its own start delay.
      [3, silentMp3(dir, 'hat.mp3', 125), 'hat', 3],
    ];
    for (const [n, file, name, seconds] of files) {
      await importInto(page, n, file);
      await notice(page, `Loaded “${file.split('/').pop()}” into slot ${n}.`).waitFor();
      const label = await waitFor(async () => {
        const l = await tile(page, n).getAttribute('aria-label');
        return l?.startsWith(`Slot ${n}: ${name}, `) && /\d\u00a0s$/.test(l) ? l : null;
      }, `slot ${n}`);
      const shown = Number(label.slice(`Slot ${n}: ${name}, `.length).replace(/\u00a0s$/, ''));
      assert.ok(Math.abs(shown - seconds) <= 0.02, `${label} for ${seconds} s`);
    }
    const link = page.getByTestId('po33-corvel-link');
    assert.equal(await link.textContent(), 'Want more editing? Corvel has a full sample editor. (opens in browser)');
    assert.match(await link.getAttribute('href'), /^https?:\/\//);
    assert.equal(app.consoleLines.filter((l) => l.startsWith('pageerror')).length, 0, app.consoleLines.join('\n'));
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    app.profile.cleanup();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('chopping a click file, the sampling run with Stop, and a take through the fake microphone', T, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'po33-sounds-'));
  const profile = makeProfile();
  const micFile = sox(dir, 'mic.wav', '-r 48000 -c 1 -b 16 OUT synth 3 sine 500 gain -3');
  let server;
  let context;
  try {
    server = await startServer(profile);
    const origin = new URL(server.url).origin;
    context = await chromium.launchPersistentContext(join(profile.dir, 'chromium'), {
      executablePath: HEADLESS_SHELL,
      headless: true,
      args: [...CHROMIUM_ARGS, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
        `--use-file-for-fake-audio-capture=${micFile}`, '--autoplay-policy=no-user-gesture-required'],
    });
    const page = context.pages()[0] ?? await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    await page.evaluate(() => localStorage.setItem('po_po33_support', 'true'));
    await openSamples(page, origin);

    // Four clicks give five slices: the lead-in before the first, then one per hit.
    const clicks = clickWav(dir, 'clicks.wav', 1.2, [0.1, 0.35, 0.6, 0.85]);
    await importInto(page, 9, clicks);
    await notice(page, 'Loaded “clicks.wav” into slot 9.').waitFor();
    assert.equal(await page.getByTestId('po33-slice-note').textContent(), '16 equal slices');
    await page.getByRole('button', { name: 'Chop into Slices' }).click();
    const chop = page.getByRole('dialog', { name: 'Chop Slot 9' });
    await chop.waitFor();
    assert.equal(await chop.locator('.fnw-SliceEditor-count').textContent(), '5 of 16 slices');
    await chop.getByRole('button', { name: 'Use These Slices' }).click();
    await chop.waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('po33-slice-note').textContent(), '5 of 16 slices');
    await waitFor(async () => (await kitRecord(page, 'kit'))?.slots?.[8]?.slices?.length === 5, 'the slices saved');
    const starts = (await kitRecord(page, 'kit')).slots[8].slices.map((x) => x.start);
    assert.equal(starts[0], 0);
    for (const [i, at] of [0.1, 0.35, 0.6, 0.85].entries()) {
      // Each cut lies just before its click (at most a few ms early), in source frames.
      const d = at * 48000 - starts[i + 1];
      assert.ok(d >= 0 && d < 0.006 * 48000, `cut ${i + 1} at ${starts[i + 1]}`);
    }

    // The sampling run: count-in, hold, play; Stop gives the stopped text and Sample Again.
    await page.getByRole('button', { name: 'Sample into PO-33' }).click();
    const dialog = page.getByRole('dialog', { name: 'Sample Slot 9 into the PO-33' });
    const status = dialog.getByTestId('po33-sampling-status');
    assert.equal(await status.textContent(), 'Press Start, then hold record + 9 on the PO-33 when told.');
    await dialog.getByRole('button', { name: 'Start' }).click();
    assert.match(await status.textContent(), /^Get ready to hold record \+ 9 on the PO-33\. [321]…$/);
    assert.equal(await tile(page, 10).isDisabled(), true);
    await waitFor(async () => (await status.textContent()) === 'Keep holding record + 9 while it plays.', 'playing', 8000);
    await dialog.getByRole('button', { name: 'Stop' }).click();
    await waitFor(async () => (await status.textContent()) === 'Stopped. Release record + 9, then sample it again.', 'stopped');
    await dialog.getByRole('button', { name: 'Sample Again' }).waitFor();
    assert.equal(await tile(page, 10).isDisabled(), false);
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();

    // A take from the default input becomes the source "Recording".
    await tile(page, 2).click();
    await page.getByRole('button', { name: 'Record', exact: true }).click();
    await page.getByRole('button', { name: 'Stop Recording' }).waitFor({ timeout: 15000 });
    assert.match(await page.getByTestId('po33-record-elapsed').textContent(), /^0:0\d of 2:00$/);
    assert.equal(await tile(page, 3).isDisabled(), true);
    await page.waitForTimeout(1500);
    await page.getByRole('button', { name: 'Stop Recording' }).click();
    await waitFor(async () => /^Slot 2: Recording, \d+\.\d\d\u00a0s$/.test(await tile(page, 2).getAttribute('aria-label')), 'the take in slot 2');
    const taken = await waitFor(async () => (await kitRecord(page, 'kit'))?.slots?.[1]?.source, 'the take saved');
    assert.equal(taken.name, 'Recording');
    assert.ok(taken.frames / taken.sampleRate > 1 && taken.frames / taken.sampleRate < 10, `${taken.frames} frames`);
    assert.deepEqual(errors, []);
  } finally {
    await context?.close().catch(() => {});
    await server?.stop().catch(() => {});
    profile.cleanup();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the slot editor: a waveform, Start and End keys that keep focus, Listen and Stop, a kit over 40 s, 15 slots at once, Larger tiles', T, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'po33-sounds-'));
  const app = await launchApp();
  const { page, server, profile } = app;
  try {
    mkdirSync(downloads(profile), { recursive: true });
    await enablePo33(page, server.url);
    await openSamples(page, app.origin);

    // Fifteen saved slots: the meter and every tile show their values as the page opens.
    const seeded = Array.from({ length: 15 }, (_, i) => ({ slot: i + 1, name: `tone${i + 1}`, seconds: i < 8 ? 2 : 1.5, rate: i % 2 ? 44100 : 48000 }));
    await seedKit(page, kitFolder(profile), seeded);
    await leaveInApp(page, '/po33');
    await page.locator('.fnw-Po33Samples').waitFor({ state: 'detached' });
    const first = await openInApp(page, '/po33-samples', '.fnw-Po33Samples[data-phase="ready"]');
    await page.waitForTimeout(1500);
    const settled = await page.evaluate(() => ({
      meter: document.querySelector('[data-testid="po33-memory-used"]').textContent,
      tiles: [...document.querySelectorAll('.fnw-Po33Tile')].map((t) => t.getAttribute('aria-label')),
    }));
    assert.deepEqual(first.tiles, settled.tiles);
    assert.equal(first.meter, settled.meter);
    assert.deepEqual(first.tiles.slice(0, 8), seeded.slice(0, 8).map((x) => `Slot ${x.slot}: ${x.name}, ${s(2)}`));
    assert.equal(first.tiles[15], 'Slot 16: empty');

    await waitFor(async () => (await kitRecord(page, 'kit'))?.slots?.every((x) => !x.source || x.length), 'the lengths kept with the kit');
    // The next visit draws the tiles and meter from the saved records while the sounds are
    // still on their way: the kit's file reads are held until both are checked.
    await leaveInApp(page, '/po33');
    await page.locator('.fnw-Po33Samples').waitFor({ state: 'detached' });
    const isRead = (url) => decodeURIComponent(new URL(url).pathname).endsWith('plugin:fs|read_file');
    const held = [];
    let release;
    const released = new Promise((r) => { release = r; });
    await page.route(isRead, async (route) => {
      held.push(route);
      await released;
      await route.continue();
    });
    // The page's very first drawing already holds every tile and the meter's value.
    await page.evaluate(() => {
      window.__firstDraw = null;
      const seen = new MutationObserver(() => {
        const root = document.querySelector('.fnw-Po33Samples');
        if (!root) return;
        seen.disconnect();
        window.__firstDraw = {
          tiles: root.getAttribute('data-tiles'),
          count: root.querySelectorAll('.fnw-Po33Tile').length,
          meter: root.querySelector('[data-testid="po33-memory-used"]')?.textContent ?? null,
        };
      });
      seen.observe(document.body, { childList: true, subtree: true });
    });
    const early = await openInApp(page, '/po33-samples', '.fnw-Po33Samples[data-tiles="shown"]');
    assert.equal(await page.locator('.fnw-Po33Samples').getAttribute('data-phase'), 'loading');
    await page.getByText('Opening your kit…').waitFor();
    assert.ok(held.length > 0, 'the sounds were asked for');
    assert.deepEqual(early.tiles, settled.tiles);
    assert.equal(early.meter, settled.meter);
    assert.deepEqual(await page.evaluate(() => window.__firstDraw), { tiles: 'shown', count: 16, meter: settled.meter });
    release();
    await page.locator('.fnw-Po33Samples[data-phase="ready"]').waitFor();
    await page.unroute(isRead);
    assert.equal(await page.getByTestId('po33-memory-used').textContent(), settled.meter);

    // A 2-minute sound: its waveform is drawn, and the Start thumb moves by a hundredth of
    // the span per arrow key (1.20 s), a tenth with Page Up, keeping focus throughout.
    const long = sox(dir, 'long.wav', '-r 8000 -c 1 -b 16 OUT synth 120 sine 300 gain -3');
    await importInto(page, 1, long);
    await notice(page, 'Loaded “long.wav” into slot 1.').waitFor({ timeout: 30000 });
    const wave = page.getByTestId('po33-slot-waveform');
    await wave.waitFor();
    const colours = await wave.locator('canvas').evaluate((c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const seen = new Set();
      for (let i = 0; i < d.length; i += 4 * 97) seen.add(`${d[i]},${d[i + 1]},${d[i + 2]}`);
      return seen.size;
    });
    assert.ok(colours >= 2, 'the waveform is drawn');
    const start = page.getByRole('slider', { name: 'Start' });
    await start.focus();
    const range = page.getByTestId('po33-trim-range');
    for (const [key, text] of [['ArrowRight', '1.20 s – 120.00 s'], ['ArrowRight', '2.40 s – 120.00 s'], ['PageUp', '14.40 s – 120.00 s'], ['ArrowLeft', '13.20 s – 120.00 s']]) {
      await page.keyboard.press(key);
      await waitFor(async () => (await range.textContent()) === text, text);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Start', `focus after ${key}`);
    }
    await waitFor(async () => (await kitRecord(page, 'kit'))?.slots?.[0]?.edits?.trimStart === 13.2, 'the trim saved');
    assert.equal(await tile(page, 1).getAttribute('aria-label'), `Slot 1: long, ${s(106.8)}`);

    // Listen shows that it plays, and stops when pressed again.
    const listen = page.getByTestId('po33-listen');
    await waitFor(async () => !(await listen.isDisabled()), 'a render to listen to');
    await listen.click();
    await waitFor(async () => (await listen.textContent()) === 'Stop', 'playing');
    assert.equal(await listen.getAttribute('aria-pressed'), 'true');
    assert.equal(await wave.getAttribute('data-playing'), 'true');
    await listen.click();
    await waitFor(async () => (await listen.textContent()) === 'Listen', 'stopped');
    assert.equal(await wave.getAttribute('data-playing'), null);

    // The kit is over 40 s: the export section and the export's notice say so.
    const used = await page.getByTestId('po33-memory-used').textContent();
    const need = used.replace(' of 40 s', '');
    const over = `This kit needs ${need}\u00a0s of the PO‑33's 40 seconds, so it won't all fit on the device.`;
    assert.equal(await page.getByTestId('po33-export-over').textContent(), `${over} The export still holds every sound.`);
    await page.getByRole('button', { name: 'Export for Corvel' }).click();
    const receipt = await notice(page, 'Saved 15 sounds for Corvel to').textContent({ timeout: 60000 });
    assert.equal(receipt, `Saved 15 sounds for Corvel to ${downloads(profile)}. ${over}`);

    // Larger text makes the tiles' text larger too.
    const size = () => tile(page, 2).locator('.fnw-Po33Tile-name').evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
    const before = await size();
    await leaveInApp(page, '/settings');
    await page.getByText('Larger', { exact: true }).click();
    await leaveInApp(page, '/po33-samples');
    await page.locator('.fnw-Po33Samples[data-phase="ready"]').waitFor();
    assert.ok(Math.abs((await size()) - before * 1.5) < 0.5, `${before} px at Default, ${await size()} px at Larger`);
    assert.equal(app.consoleLines.filter((l) => l.startsWith('pageerror')).length, 0, app.consoleLines.join('\n'));
  } finally {
    await app.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a cleared kit sound shows where it restores to, uncut, in the Recycle Bin at 1280 px', T, async () => {
  const app = await launchApp();
  const { page, server, profile } = app;
  try {
    await page.setViewportSize({ width: 1280, height: 800 });
    await enablePo33(page, server.url);
    await openSamples(page, app.origin);
    await seedKit(page, kitFolder(profile), [{ slot: 12, name: 'kick', seconds: 1, rate: 48000 }]);
    await openSamples(page, app.origin);
    await tile(page, 12).click();
    await page.getByRole('button', { name: 'Clear' }).click();
    // Leaving the page drops its Undo, so the sound goes to the bin.
    await leaveInApp(page, '/recycle-bin');
    const cell = page.locator('[role="gridcell"][data-column="restoresTo"]');
    await waitFor(async () => (await recycleList(page)).length === 1, 'the sound in the bin');
    await page.reload();
    await cell.first().waitFor({ timeout: 30000 });
    assert.equal(await cell.first().textContent(), 'PO\u201133 Samples, Slot 12');
    const cut = await page.locator('[role="columnheader"], [role="gridcell"]').evaluateAll((els) => els.filter((c) => {
      const spill = (e) => e.scrollWidth > e.clientWidth + 1;
      return spill(c) || [...c.querySelectorAll('*')].some((e) => e.clientWidth > 1 && !e.closest('.fnw-visually-hidden') && spill(e));
    }).map((c) => c.textContent));
    assert.deepEqual(cut, [], 'cut at 1280 px');
  } finally {
    await app.close();
  }
});

/** Keeps each buffer Listen plays, as the page hands it to Web Audio, in `window.__heard`. */
function hearListen(context) {
  return context.addInitScript(() => {
    window.__heard = [];
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args) {
      if (this.buffer) window.__heard.push(this.buffer.getChannelData(0).slice());
      return start.apply(this, args);
    };
  });
}

test('a long 16-bit WAV, sent to the resampler in parts, plays the very samples its whole data chunk in one request gives', T, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'po33-sounds-'));
  const app = await launchApp();
  const { context, server, page } = app;
  try {
    await hearListen(context);
    await enablePo33(page, server.url);
    await openSamples(page, app.origin);
    const resamples = [];
    context.on('request', (r) => {
      if (r.url().endsWith('/ipc/po33_resample')) resamples.push(r.headers());
    });
    // 30 s of 44.1 kHz 16-bit stereo: a data chunk of over 4 MiB, so it goes in parts.
    const file = sox(dir, 'long16.wav', '-r 44100 -c 2 -b 16 OUT synth 30 sine 300 sine 450 gain -3');
    await importInto(page, 1, file);
    await notice(page, 'Loaded “long16.wav” into slot 1.').waitFor();
    await page.locator('[data-testid="po33-listen"]:not([disabled])').waitFor({ timeout: 60000 });
    await page.getByTestId('po33-listen').click();
    await waitFor(() => page.evaluate(() => window.__heard.length > 0), 'Listen to play');
    // Four parts, then the request that resamples them, and nothing sent again.
    assert.deepEqual(resamples.map((h) => h['po33-part'] ?? (h['po33-gather'] ? 'gathered' : 'other')).sort(),
      ['0/4', '1/4', '2/4', '3/4', 'gathered']);
    const wav = readFileSync(file);
    const at = wav.indexOf('data') + 8;
    const chunk = wav.subarray(at, at + wav.readUInt32LE(at - 4)).toString('base64');
    // The reference: the whole chunk in one request, normalised as slot 1's render is.
    const verdict = await page.evaluate(async (b64) => {
      const boot = window.__KESTRINE__;
      const body = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const r = await fetch(`${boot.ipcBase}po33_resample`, {
        method: 'POST',
        headers: {
          'Content-Type': 'application/octet-stream', 'Kestrine-Invoke-Key': boot.invokeKey,
          'po33-in-rate': '44100', 'po33-out-rate': '48000', 'po33-in-format': 's16le/2',
        },
        body,
      });
      if (r.status !== 200) return `the one request: ${r.status} ${await r.text()}`;
      const at48 = new Float32Array(await r.arrayBuffer());
      // The level is set from the sound at its own rate, as the resampler tells it.
      const gain = 10 ** (-1 / 20) / Math.fround(Number(r.headers.get('po33-in-peak')));
      const want = at48.map((x) => { const v = x * gain; return v > 1 ? 1 : v < -1 ? -1 : v; });
      const heard = window.__heard[0];
      if (heard.length !== want.length) return `${heard.length} frames played, ${want.length} made`;
      for (let i = 0; i < want.length; i++) if (heard[i] !== want[i]) return `frame ${i}: ${heard[i]} played, ${want[i]} made`;
      return 'the same';
    }, chunk);
    assert.equal(verdict, 'the same');
    await page.getByTestId('po33-listen').click();
    assert.equal(app.consoleLines.filter((l) => l.startsWith('pageerror')).length, 0, app.consoleLines.join('\n'));
  } finally {
    await app.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

/** Raw little-endian f32 samples of `file` as sox reads them (every channel, interleaved). */
function soxFloats(dir, file, name) {
  const out = join(dir, `${name}.f32`);
  execFileSync('sox', [file, '-t', 'f32', out]);
  const b = readFileSync(out);
  return new Float32Array(b.buffer, b.byteOffset, b.byteLength / 4);
}

/** Interleaved frames mixed to mono as the page mixes them: added in f32, then divided. */
function monoOf(interleaved, channels) {
  const out = new Float32Array(interleaved.length / channels);
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (let c = 0; c < channels; c++) sum = Math.fround(sum + interleaved[i * channels + c]);
    out[i] = sum / channels;
  }
  return out;
}

const peakOf = (xs) => xs.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
const rmsOf = (xs, from, to) => {
  let sum = 0;
  for (let i = from; i < to; i++) sum += xs[i] * xs[i];
  return Math.sqrt(sum / (to - from));
};

/** A 24-bit PCM WAV of mono float samples. */
function wav24(dir, name, samples, rate) {
  const data = Buffer.alloc(samples.length * 3);
  samples.forEach((x, i) => data.writeIntLE(Math.round(x * 8388607), 3 * i, 3));
  const h = wavHeader(data.length, rate, 1);
  h.writeUInt32LE(rate * 3, 28); h.writeUInt16LE(3, 32); h.writeUInt16LE(24, 34);
  const out = join(dir, name);
  writeFileSync(out, Buffer.concat([h, data]));
  return out;
}

test('WAVs as DAWs export them play as sox resamples them, at the level set before the rate changes; 64-bit and empty WAVs are refused', T, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'po33-sounds-'));
  const app = await launchApp();
  const { context, server, page } = app;
  try {
    await hearListen(context);
    await enablePo33(page, server.url);
    await openSamples(page, app.origin);
    const resamples = [];
    context.on('request', (r) => {
      if (r.url().endsWith('/ipc/po33_resample')) resamples.push(r.headers()['po33-in-format'] ?? null);
    });
    const hear = async (n, file) => {
      await page.evaluate(() => { window.__heard = []; });
      await importInto(page, n, file);
      await notice(page, `Loaded “${file.split('/').pop()}” into slot ${n}.`).waitFor({ timeout: 30000 });
      await page.locator('[data-testid="po33-listen"]:not([disabled])').waitFor({ timeout: 60000 });
      await page.getByTestId('po33-listen').click();
      await waitFor(() => page.evaluate(() => window.__heard.length > 0), `slot ${n} to play`);
      const heard = await page.evaluate(() => Array.from(window.__heard[0]));
      await page.getByTestId('po33-listen').click();
      return Float32Array.from(heard);
    };

    // A DAW's exports, against `sox in.wav -r 48000 -c 1 out.wav` normalised as the slot is:
    // its peak at the file's own rate taken to -1 dBFS.
    const exports = [
      [1, sox(dir, 'daw24.wav', '-r 44100 -c 2 -b 24 OUT synth 10 sine 300 sine 4450 gain -4'), 2, 's24le/2'],
      [2, sox(dir, 'dawfloat96.wav', '-r 96000 -c 2 -e floating-point -b 32 OUT synth 3 sine 500 sine 7000 gain -5'), 2, 'f32le/2'],
      [3, sox(dir, 'daw32.wav', '-r 22050 -c 3 -b 32 OUT synth 3 sine 200 sine 900 sine 3100 gain -6'), 3, 's32le/3'],
    ];
    for (const [n, file, channels, format] of exports) {
      const name = file.split('/').pop();
      resamples.length = 0;
      const heard = await hear(n, file);
      assert.ok(resamples.includes(format), `${name} goes to the resampler as ${format}: ${resamples}`);
      const source = monoOf(soxFloats(dir, file, `${name}-in`), channels);
      const gain = 10 ** (-1 / 20) / peakOf(source);
      const ref = join(dir, `${name}-sox.wav`);
      execFileSync('sox', [file, '-r', '48000', '-c', '1', ref]);
      const want = soxFloats(dir, ref, `${name}-sox`).map((x) => x * gain);
      assert.equal(heard.length, want.length, `${name}: frames`);
      let worst = 0;
      let at = 0;
      for (let i = 0; i < want.length; i++) {
        const d = Math.abs(heard[i] - want[i]);
        if (d > worst) [worst, at] = [d, i];
      }
      assert.ok(worst < 1e-4, `${name}: ${worst} from sox's at frame ${at} of ${want.length}`);
    }

    // A 22,050 Hz sound whose samples miss its crests (a quarter of the rate, 45 degrees off)
    // after a louder tone they don't miss: normalised at 48 kHz it would play 0.6 dB too soft.
    const rate = 22050;
    const tone = Array.from({ length: 2 * rate }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 1000 * i) / rate));
    const quarter = Array.from({ length: 2 * rate }, (_, i) => 0.54 * Math.sin((Math.PI * i) / 2 + Math.PI / 4));
    const level = wav24(dir, 'level22k.wav', [...tone, ...quarter], rate);
    const heard = await hear(4, level);
    const source = soxFloats(dir, level, 'level22k');
    const gain = 10 ** (-1 / 20) / peakOf(source);
    // The steady middle of the first tone, at either rate.
    const wantDb = 20 * Math.log10(gain * rmsOf(source, rate / 2, (3 * rate) / 2));
    const heardDb = 20 * Math.log10(rmsOf(heard, 24000, 72000));
    assert.ok(Math.abs(heardDb - wantDb) < 0.01, `level ${heardDb.toFixed(4)} dB, normalised at 22,050 Hz ${wantDb.toFixed(4)} dB`);

    // Refused as before, in the decoder's words.
    const float64 = sox(dir, 'float64.wav', '-r 44100 -c 1 -e floating-point -b 64 OUT synth 1 sine 440 gain -3');
    const empty = join(dir, 'empty.wav');
    writeFileSync(empty, wavHeader(0, 44100, 2));
    for (const file of [float64, empty]) {
      await importInto(page, 1, file);
      await notice(page, "I couldn't read this WAV file. Converting it to WAV or FLAC usually fixes that. Slot 1 hasn't changed.").waitFor({ timeout: 30000 });
      await page.evaluate(() => document.querySelectorAll('.mantine-Notification-root button').forEach((b) => b.click()));
      await notice(page, "Slot 1 hasn't changed.").waitFor({ state: 'detached' }).catch(() => {});
    }
    assert.match(await tile(page, 1).getAttribute('aria-label'), /^Slot 1: daw24, 10\.00/);
    assert.equal(app.consoleLines.filter((l) => l.startsWith('pageerror')).length, 0, app.consoleLines.join('\n'));
  } finally {
    await app.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
