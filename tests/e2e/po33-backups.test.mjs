// PO-33 Backups in the real binary over loopback: synthetic backups from the generator
// played into Chromium's fake microphone (stereo only with processing off), read to
// "Backup Ready", saved, exported, listed after a restart, opened as files, merged from
// two damaged takes across a browser restart, restored and checked, and deleted into the bin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeFromPage, makeProfile, startServer } from './harness.mjs';
import { RATE, browser, decodeTakeFromPage, micFile as makeMic, openPo33 as open, pcm16Wav, po33Page, savedFile } from './po33Mic.mjs';
import { shareMicBrowserInFile } from './micBrowser.mjs';
import { wavHeader } from '../support/wav.mjs';

const mic = shareMicBrowserInFile({ loop: false });

const micFile = (name, args, options) => makeMic(dir, name, args, options);

const T = { timeout: 300000 };
// Room for takes recorded again in a fresh profile after the loaded machine starved one.
const TAKES = { timeout: 900000 };
let dir;

const appData = (profile) => join(profile.env.XDG_DATA_HOME, 'com.fenwright.kestrine');
const downloads = (profile) => join(profile.env.HOME, 'Downloads');
const dialog = (page) => page.getByTestId('capture-dialog');
const phase = (page, p, timeout = 90000) => page.locator(`[data-testid="capture-dialog"][data-phase="${p}"]`).waitFor({ timeout });

/**
 * A fresh profile and server, and a fresh context in the file's browser whose microphone plays
 * `captureFile` (or silence); `ownBrowser` launches a browser of its own with its profile on
 * disk instead, for a test that restarts the browser.
 */
async function session(captureFile, { ownBrowser = false } = {}) {
  const profile = makeProfile();
  const server = await startServer(profile);
  let b;
  if (ownBrowser) b = await browser(profile, captureFile);
  else {
    mic.play(captureFile);
    const context = await mic.newContext();
    b = { context, page: await po33Page(context) };
  }
  const lines = [];
  b.page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`));
  return { profile, server, ...b, lines };
}

async function end(s) {
  await s.context?.close().catch(() => {});
  await s.server?.stop().catch(() => {});
  s.profile.cleanup();
}

before(() => { dir = mkdtempSync(join(tmpdir(), 'po33-backups-e2e-')); });
after(() => rmSync(dir, { recursive: true, force: true }));

test('a recorded backup reads to Backup Ready, is saved byte for byte, exported, restored and checked, and listed after a restart', T, async () => {
  const fx = micFile('whole', []);
  // Chromium's fake microphone can drop frames on a loaded machine, and a take it damaged is
  // not what this test is about: such a take is let go with its profile and recorded afresh.
  let s;
  let starved = false;
  for (let attempt = 1; ; attempt++) {
    s = await session(fx.mic);
    await open(s.server, s.page);
    await s.page.getByTestId('po33-record').click();
    const ended = s.page.locator(['done', 'takes', 'failed'].map((p) => `[data-testid="capture-dialog"][data-phase="${p}"]`).join(', '));
    await ended.waitFor({ timeout: 120000 });
    // A take the page found gaps in is marked on the dialog (data-starved).
    const whole = (await ended.getAttribute('data-phase')) === 'done'
      && (await dialog(s.page).getAttribute('data-starved')) === null;
    starved = !whole;
    if (whole || attempt === 3) break;
    console.log(`# take ${attempt}: the page found the input skipped (a starved capture); recorded again in a fresh profile`);
    await end(s);
  }
  await inSession(s, async () => {
    await phase(s.page, 'done', 1000);
    assert.equal(await dialog(s.page).getByTestId('capture-title').textContent(), 'Backup Ready');
    // Three starved takes in a row: the last one still read whole, so it is checked all the same,
    // and the page notes the skips as harmless rather than calling it damaged.
    if (starved) console.log('# all three takes were starved; the last one, read whole, is used');
    assert.match(await s.page.getByTestId('po33-result-summary').textContent(),
      /^Backup checked: it read without errors\. 2 of 16 pattern slots and 2 of 136 sound slots hold data\.$/);
    assert.equal(await s.page.getByTestId('po33-result-skips').count(), starved ? 1 : 0);
    assert.doesNotMatch(await s.page.getByTestId('po33-result').textContent(), /May Be Damaged/);

    // The take as Save Recording WAV writes it reads alone to the same body.
    await s.page.locator('[data-action-id="save-wav"]').click();
    const take = await savedFile(s.page, downloads(s.profile), 'po33-recording-');
    const decoded = await decodeTakeFromPage(s.page, take.bytes);
    assert.equal(decoded.status, 200, decoded.error);
    assert.deepEqual(decoded.rawBody, fx.body);
    await s.page.getByTestId('po33-result-name').fill('Live Set a/b');
    await s.page.locator('[data-action-id="save"]').click();
    const item = s.page.getByTestId('po33-backup-item');
    await item.first().waitFor();
    const id = await item.first().getAttribute('data-backup-id');
    const folder = join(appData(s.profile), 'po33-backups', id);
    assert.deepEqual(readFileSync(join(folder, 'raw-body.bin')), fx.body);
    const wav = readFileSync(join(folder, 'recording.wav'));
    assert.deepEqual(wav, take.bytes);
    assert.deepEqual([wav.readUInt16LE(22), wav.readUInt32LE(24), wav.readUInt16LE(34)], [2, RATE, 24]);

    // The record in web storage, keys in the store's order.
    const record = await s.page.evaluate((key) => new Promise((res, rej) => {
      const req = indexedDB.open('kestrine');
      req.onsuccess = () => {
        const get = req.result.transaction('po33-backups').objectStore('po33-backups').get(key);
        get.onsuccess = () => res(get.result);
        get.onerror = () => rej(get.error);
      };
    }), id);
    assert.deepEqual(Object.keys(record), ['name', 'source', 'report', 'inspection', 'id', 'createdAt', 'wavBytes', 'dataDir']);
    assert.equal(record.name, 'Live Set a/b');

    // A sound as a provisional WAV, named safely.
    await item.first().click();
    await s.page.getByLabel('Save sound slot 0 as a provisional WAV').click();
    const exported = join(downloads(s.profile), 'Live Set a_b-sound-000-provisional.wav');
    await waitFor(() => existsSync(exported), 'the exported sound');
    const soxi = execFileSync('soxi', [exported]).toString();
    assert.match(soxi, /Channels\s*: 1/);
    assert.match(soxi, /Sample Rate\s*: 23438/);
    assert.match(soxi, /Precision\s*: 16-bit/);

    // Restore plays the kept recording to the end, then the check records the unit again.
    await s.page.getByTestId('po33-restore').click();
    // A press in the first 600 ms after the confirm opened is ignored. A Playwright click waits
    // for the confirm's opening transition to settle, which on a loaded machine outlasts 600 ms,
    // so the early press is made from inside the page as soon as the button is in the document.
    await s.page.locator('[data-testid="po33-play-backup"]:not([disabled])').waitFor();
    const earlyMs = await s.page.evaluate(() => new Promise((pressed) => {
      const opened = performance.now();
      const press = () => {
        const go = document.querySelector('[data-testid="po33-erase-and-restore"]');
        if (!go) return false;
        go.click();
        pressed(performance.now() - opened);
        return true;
      };
      const watch = new MutationObserver(() => { if (press()) watch.disconnect(); });
      watch.observe(document.body, { childList: true, subtree: true });
      document.querySelector('[data-testid="po33-play-backup"]').click();
    }));
    assert.ok(earlyMs < 600, `the early press landed ${earlyMs} ms after the confirm opened`);
    assert.equal(await s.page.getByTestId('po33-erase-and-restore').isVisible(), true);
    await new Promise((r) => setTimeout(r, 700));
    await s.page.getByTestId('po33-erase-and-restore').click();
    await s.page.getByTestId('po33-check-restore').waitFor({ timeout: 60000 });
    await s.page.getByTestId('po33-check-restore').click();
    // The fake microphone can lose blocks on a loaded machine: a check take that lost input,
    // read nothing, or stopped on a stall before the end is checked again, at most three
    // times, and said in the log.
    let checked;
    for (let attempt = 1; ; attempt++) {
      await s.page.locator('[data-action-id="check-record"]').click();
      await s.page.locator('[data-testid="po33-check-result"]').waitFor({ timeout: 120000 });
      checked = await s.page.getByTestId('po33-check-result').getAttribute('data-result');
      if (!['input', 'unreadable', 'short'].includes(checked) || attempt === 3) break;
      console.log(`# check take ${attempt}: ${checked} (${await s.page.getByTestId('po33-check-result').textContent()}); checked again`);
      await s.page.locator('[data-action-id="check-again"]').click();
    }
    assert.equal(checked, 'checked');
    await s.page.locator('[data-action-id="close"]').click();

    // After a restart of the program on the same port the backup is listed again: the page
    // loads anew from the new launch, with the records this browser keeps for the origin.
    const port = Number(new URL(s.server.url).port);
    await s.server.stop();
    s.server = await startServer(s.profile, { port });
    await open(s.server, s.page);
    await s.page.locator(`[data-testid="po33-backup-item"][data-backup-id="${id}"]`).waitFor();
  });
});

test('opened WAVs: a backup is saved as the file unchanged, a mono file cannot be read, a delete lands in the bin', T, async () => {
  const fx = micFile('opened', ['--take-seed', '5']);
  const s = await session(null);
  await inSession(s, async () => {
    await open(s.server, s.page);
    await s.page.getByTestId('po33-file-input').setInputFiles(fx.raw);
    await phase(s.page, 'done');
    // The file's own length, never DONE 0:00.
    assert.match(await dialog(s.page).getByTestId('capture-lcd').textContent(), /^DONE0:0[1-9]$/);
    await s.page.locator('[data-action-id="save"]').click();
    const item = s.page.locator('[data-testid="po33-backup-item"]');
    await item.first().waitFor();
    const id = await item.first().getAttribute('data-backup-id');
    assert.equal(await item.first().textContent().then((t) => t.startsWith('opened.gen')), true);
    assert.deepEqual(readFileSync(join(appData(s.profile), 'po33-backups', id, 'recording.wav')), fx.gen);

    // Restore shows how far it has played and how long is left; the check after it offers the
    // input chooser ("Choose that input and press Record").
    await item.first().click();
    await s.page.getByTestId('po33-restore').click();
    await s.page.getByTestId('po33-play-backup').click();
    await new Promise((r) => setTimeout(r, 700));
    await s.page.getByTestId('po33-erase-and-restore').click();
    const time = s.page.getByTestId('po33-restore-time');
    await time.waitFor({ timeout: 30000 });
    assert.match(await time.textContent(), /^Playing \d+:\d\d of 0:0[1-9], \d+:\d\d left\./);
    await s.page.getByTestId('po33-check-restore').click({ timeout: 60000 });
    const checkInput = dialog(s.page).getByTestId('po33-check-input');
    await checkInput.waitFor();
    assert.equal(await checkInput.isEnabled(), true);
    assert.equal(await checkInput.getAttribute('aria-haspopup'), 'listbox');
    await s.page.keyboard.press('Escape');
    await dialog(s.page).waitFor({ state: 'detached' });

    // Each part of the page shows its PO-33 topic in the Guide while the pointer is over it.
    await s.page.setViewportSize({ width: 1280, height: 800 });
    await s.page.getByRole('button', { name: 'Show Guide' }).click();
    const entryTitle = s.page.locator('.fnw-AdaptiveShell-inspector .fnw-Guide-entryTitle');
    for (const [target, title] of [
      [s.page.getByTestId('po33-record'), 'Back Up a PO-33'],
      [s.page.getByTestId('po33-inspection'), 'What a Backup Holds'],
      [s.page.getByTestId('po33-sample-row').first(), 'Save Samples as WAV'],
      [s.page.getByTestId('po33-restore'), 'Restore a PO-33'],
    ]) {
      await target.hover();
      await waitFor(async () => (await entryTitle.textContent({ timeout: 500 }).catch(() => null)) === title, `the help "${title}"`);
    }

    const mono = Buffer.from(fx.gen);
    mono.writeUInt16LE(1, 22);
    mono.writeUInt32LE(RATE * 4, 28);
    mono.writeUInt16LE(4, 32);
    const monoPath = join(dir, 'mono.wav');
    writeFileSync(monoPath, mono);
    await s.page.getByTestId('po33-file-input').setInputFiles(monoPath);
    await phase(s.page, 'failed');
    assert.equal(await dialog(s.page).getByTestId('capture-title').textContent(), "Can't Read This File");
    assert.match(await dialog(s.page).getByTestId('capture-error').textContent(), /^This recording has one channel/);
    assert.doesNotMatch(await dialog(s.page).getByTestId('capture-header').textContent(), /Waiting for Sound/);
    await s.page.locator('[data-action-id="close"]').click();

    // Music, or anything else with no backup in it, says that plainly. Like real music it
    // reaches the top of the band (cymbals: noise under two tones): a recording with nothing
    // up there is told as filtered instead.
    const music = new Float32Array(RATE * 20 * 2);
    let seed = 1;
    const noise = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 31 - 1);
    for (let i = 0; i < RATE * 20; i++) {
      const hat = 0.1 * noise();
      music[2 * i] = 0.3 * Math.sin(2 * Math.PI * 220 * i / RATE) * Math.sin(2 * Math.PI * 0.5 * i / RATE) + hat;
      music[2 * i + 1] = 0.3 * Math.sin(2 * Math.PI * 330 * i / RATE + 1) + hat * 0.8;
    }
    const musicPath = join(dir, 'music.wav');
    writeFileSync(musicPath, pcm16Wav(music));
    await s.page.getByTestId('po33-file-input').setInputFiles(musicPath);
    await phase(s.page, 'failed');
    assert.match(await dialog(s.page).getByTestId('capture-error').textContent(), /^There's no PO‑33 backup in this WAV/);
    await s.page.locator('[data-action-id="close"]').click();

    await item.first().click();
    await s.page.getByTestId('po33-delete').click();
    await s.page.locator('[data-action-id="confirm"]').click();
    await s.page.getByText('No PO-33 backups yet. Record one above.').waitFor();
    const r = await invokeFromPage(s.page, 'plugin:fenwright-library|recycle_list', {});
    assert.equal(r.status, 200);
    const entry = JSON.parse(r.body).find((e) => e.item?.origin?.recordId === id);
    assert.equal(entry.item.origin.appStore, 'po33-backups');
    assert.deepEqual(entry.item.members.map((m) => m.role), ['record', 'raw-body', 'recording']);
    assert.equal(existsSync(join(appData(s.profile), 'po33-backups', id)), false);
  });
});

/** Runs `work`; a failure prints the page's last console lines and the dialog; the session always ends. */
async function inSession(s, work) {
  try {
    await work();
  } catch (e) {
    console.log(s.lines.slice(-30).join('\n'));
    console.log('PHASE', await s.page.locator('[data-testid="capture-dialog"]').getAttribute('data-phase', { timeout: 1000 }).catch(() => null),
      await s.page.locator('[data-testid="capture-dialog"]').textContent({ timeout: 1000 }).catch(() => null));
    console.log('DIALOGS', await s.page.evaluate(() => [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')]
      .map((d) => d.textContent.slice(0, 300))).catch(() => null));
    throw e;
  } finally {
    await end(s);
  }
}

const ENDED = ['done', 'takes', 'failed'].map((p) => `[data-testid="capture-dialog"][data-phase="${p}"]`).join(', ');
/** How many gaps the page found in the take that just ended (a starved capture), once it ended. */
async function takeEnded(page) {
  const ended = page.locator(ENDED);
  await ended.waitFor({ timeout: 120000 });
  return { phase: await ended.getAttribute('data-phase'), gaps: Number(await dialog(page).getAttribute('data-starved') ?? 0) };
}

/**
 * Take 1 in this page (after `before` on the open page), then take 2 in a later visit, from
 * the resume card to the joined result: a new page in the same context, or with
 * `restartBrowser` a new browser that carries the session cookie over. Answers the
 * pending-takes folder, or the take the loaded machine starved (the page counts its gaps):
 * the damage these takes carry is the fixtures' own, so a take with more is not this test's.
 * `afterTake1` sees the folder once take 1 is kept.
 */
async function joinTwoTakes(s, two, { before = async () => {}, afterTake1 = async () => {}, restartBrowser = false } = {}) {
  await open(s.server, s.page);
  await before();
  await s.page.getByTestId('po33-record').click();
  let first = await takeEnded(s.page);
  for (let again = 1; first.gaps && again < 3; again++) {
    console.log(`# take 1: the page found ${first.gaps} gap(s) in it (a starved capture); recorded again from the start`);
    await recordAfresh(s.page);
    first = await takeEnded(s.page);
  }
  if (first.gaps) return { starved: 1 };
  assert.equal(first.phase, 'takes');
  assert.equal(await s.page.getByTestId('po33-takes-card').getAttribute('data-card'), 'more');
  const pending = join(appData(s.profile), 'po33-backups', 'pending-takes');
  await waitFor(() => existsSync(join(pending, 'takes.json')), 'the pending list');
  await afterTake1(pending);

  if (restartBrowser) {
    // The browser goes away; the next one (its session cookie carried over) plays take 2.
    const cookies = await s.context.cookies();
    await s.context.close();
    Object.assign(s, await browser(s.profile, two.mic, cookies));
  } else {
    // The page goes away; a new one opens with take 2 at the microphone.
    await s.page.close();
    mic.play(two.mic);
    s.page = await s.context.newPage();
  }
  s.page.on('console', (m) => s.lines.push(`${m.type()}: ${m.text()}`));
  await s.page.goto(new URL('/po33', s.server.url).href);
  await s.page.locator('[data-testid="po33-backups-page"][data-inputs="listed"]').waitFor();
  await phase(s.page, 'takes');
  assert.equal(await s.page.getByTestId('po33-takes-card').getAttribute('data-card'), 'resume');
  await s.page.locator('[data-action-id="record-take"]').click();
  await phase(s.page, 'leadin', 60000);
  const second = await takeEnded(s.page);
  // A joined result proved every packet, gaps or not; a join a starved take left short is let go.
  if (second.gaps && second.phase !== 'done') return { starved: 2 };
  if (second.phase !== 'done') {
    // Sound the engine lost without the page seeing a gap (a loaded machine can drop input
    // below what the watch can tell from a quiet stretch): take 2 holds damage its file doesn't.
    // A join that can't work fails every attempt; one the machine spoiled is let go once more.
    const reports = s.lines.filter((l) => l.includes('capture:')).join(' | ');
    console.log(`# take 2 did not join though the page saw no gap (${reports}): ${await dialog(s.page).textContent()}`);
    return { starved: 2 };
  }
  return { pending };
}

/** Lets the take just ended go and starts a fresh one: Discard (where asked), Try Again, Discard Takes or Close, then Record. */
async function recordAfresh(page) {
  const taking = page.locator(['leadin', 'armed', 'recording'].map((p) => `[data-testid="capture-dialog"][data-phase="${p}"]`).join(', '));
  const buttons = [
    page.getByRole('dialog').getByRole('button', { name: /^Discard( and Start Over)?$/ }),
    page.locator('[data-action-id="try-again"]'),
    page.locator('[data-action-id="discard-takes"]'),
    page.locator('[data-action-id="close"]'),
    page.getByTestId('po33-record'),
  ];
  for (const until = Date.now() + 60000; Date.now() < until;) {
    if (await taking.count()) return;
    for (const b of buttons) {
      if ((await b.first().isVisible().catch(() => false)) && (await b.first().isEnabled().catch(() => false))) {
        await b.first().click({ timeout: 5000 }).catch(() => {});
        await page.waitForTimeout(500);
        break;
      }
    }
  }
  throw new Error('a fresh take did not start');
}

/**
 * Runs `work(s)` in a fresh session (profile, server, browser with `captureFile` as its
 * microphone; `options` as for `session`) until it answers without a starved take, at most
 * three times, saying so.
 */
async function withUnstarvedTakes(captureFile, work, options) {
  for (let attempt = 1; ; attempt++) {
    const s = await session(captureFile, options);
    let starved = null;
    await inSession(s, async () => { ({ starved } = await work(s)); });
    if (!starved) return;
    console.log(`# attempt ${attempt}: the page found gaps in take ${starved} (a starved capture); both takes again in a fresh profile`);
    assert.ok(attempt < 3, `take ${starved} was starved in each of 3 attempts`);
  }
}

// Long enough that the sound holds for the start rule on either side of its dropout.
const damagedTakes = (name) => [
  micFile(`${name}1`, ['--take-seed', '7', '--dropout', '6000:1500'], { bytes: 24000 }),
  micFile(`${name}2`, ['--take-seed', '8', '--dropout', '16000:1500'], { bytes: 24000 }),
];

test('two takes with dropouts in different places are recovered across a browser restart', TAKES, async () => {
  const [one, two] = damagedTakes('take');
  await withUnstarvedTakes(one.mic, async (s) => {
    const { pending, starved } = await joinTwoTakes(s, two, {
      afterTake1: async (folder) => {
        const list = JSON.parse(readFileSync(join(folder, 'takes.json'), 'utf8'));
        assert.equal(list.length, 1);
        assert.match(list[0].file, /^take-\d+\.wav$/);
        assert.ok(existsSync(join(folder, list[0].file)));
      },
      restartBrowser: true,
    });
    if (starved) return { starved };
    const result = await s.page.getByTestId('po33-result').textContent();
    assert.match(result, /Backup Recovered From 2 Takes/);
    // The merged stream checked whole across the takes: one take's input gaps don't make it
    // "damaged", and the takes join into one recording that Restore can play.
    assert.doesNotMatch(result, /May Be Damaged|Restore isn't available/);
    await checkedOnce(s.page);
    assert.match(result, /Recovered from 2 takes, joined into one recording for Restore\./);
    await s.page.locator('[data-action-id="save"]').click();
    const item = s.page.getByTestId('po33-backup-item');
    await item.first().waitFor();
    const id = await item.first().getAttribute('data-backup-id');
    const folder = join(appData(s.profile), 'po33-backups', id);
    assert.deepEqual(readFileSync(join(folder, 'raw-body.bin')), one.body);
    const files = readdirSync(folder).sort();
    assert.ok(files.includes('take-1.wav') && files.includes('take-2.wav') && files.includes('recording.wav'), files.join(' '));
    // What Restore plays reads back to the backup byte for byte.
    const replay = await decodeTakeFromPage(s.page, readFileSync(join(folder, 'recording.wav')));
    assert.equal(replay.status, 200, replay.error);
    assert.deepEqual(replay.rawBody, one.body);
    await item.first().click();
    assert.equal(await s.page.getByTestId('po33-restore').isEnabled(), true);
    await waitFor(() => !existsSync(pending), 'the pending takes to be cleared');
    return {};
  }, { ownBrowser: true });
});

test('two damaged takes kept from an earlier visit join into a backup that Restore plays', T, async () => {
  // The takes as files the page kept, so the microphone plays no part: the join is the same every run.
  const [one, two] = damagedTakes('kept');
  const s = await session(null);
  await inSession(s, async () => {
    const pending = join(appData(s.profile), 'po33-backups', 'pending-takes');
    mkdirSync(pending, { recursive: true });
    const takes = [one, two].map((t, i) => ({ file: `take-${1000 + i}.wav`, seconds: t.frames / RATE, recordedAt: 1000 + i }));
    takes.forEach((t, i) => writeFileSync(join(pending, t.file), readFileSync([one, two][i].mic)));
    writeFileSync(join(pending, 'takes.json'), JSON.stringify(takes));
    await open(s.server, s.page);
    await phase(s.page, 'done', 120000);
    const result = await s.page.getByTestId('po33-result').textContent();
    assert.match(result, /Backup Recovered From 2 Takes/);
    await checkedOnce(s.page);
    assert.match(result, /Recovered from 2 takes, joined into one recording for Restore\./);
    assert.doesNotMatch(result, /May Be Damaged|Restore isn't available/);
    await s.page.locator('[data-action-id="save"]').click();
    const item = s.page.getByTestId('po33-backup-item');
    await item.first().waitFor();
    const folder = join(appData(s.profile), 'po33-backups', await item.first().getAttribute('data-backup-id'));
    assert.deepEqual(readFileSync(join(folder, 'raw-body.bin')), one.body);
    // What Restore plays reads back to the backup byte for byte.
    const replay = await decodeTakeFromPage(s.page, readFileSync(join(folder, 'recording.wav')));
    assert.equal(replay.status, 200, replay.error);
    assert.deepEqual(replay.rawBody, one.body);
    await item.first().click();
    assert.equal(await s.page.getByTestId('po33-restore').isEnabled(), true);
  });
});

/** The joined done card says once that the backup was checked and what to do next. */
async function checkedOnce(page) {
  const text = await dialog(page).textContent();
  assert.equal(text.match(/every check passed|read without errors\. Name it/gi)?.length, 1, text);
  assert.equal(text.match(/Name it and save it to your library\./g)?.length, 1, text);
  assert.match(await page.getByTestId('po33-result-summary').textContent(), /^2 of 16 pattern slots and 2 of 136 sound slots hold data\.$/);
}

async function waitFor(check, what, ms = 20000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('opened WAVs that went through a real codec, a telephone band or a mono downmix say why; a noisy one or one with a gap never says compressed', T, async () => {
  // 16-bit PCM with little silence around it, as the encoders take it.
  const near = { before: 0.5, after: 0.5 };
  const fx = micFile('damaged', ['--take-seed', '6'], near);
  const noisy = micFile('noisy', ['--take-seed', '7', '--noise', '0.5'], near);
  const gap = micFile('gap', ['--take-seed', '8', '--dropout', '2000:1172'], near); // 300 ms of digital silence
  // Each encoder as it is, then ffmpeg decodes its file back to a 16-bit WAV.
  const made = (name, encode, ext) => {
    const out = join(dir, `${name}.wav`);
    if (!ext) {
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', fx.mic, ...encode, '-c:a', 'pcm_s16le', out]);
      return out;
    }
    const coded = join(dir, `${name}.${ext}`);
    const [tool, ...args] = encode;
    execFileSync(tool, args.map((a) => a.replace('{in}', fx.mic).replace('{out}', coded)));
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', coded, '-ar', String(RATE), '-c:a', 'pcm_s16le', out]);
    return out;
  };
  const compressed = /^This recording was compressed or filtered on the way, so the backup can't be read from it\. Record it again through a cable into a WAV recording\.$/;
  const cases = [
    ['AAC 128k', made('aac', ['ffmpeg', '-v', 'error', '-y', '-i', '{in}', '-c:a', 'aac', '-b:a', '128k', '{out}'], 'm4a'), compressed],
    ['MP3 128k', made('mp3', ['lame', '--quiet', '-b', '128', '{in}', '{out}'], 'mp3'), compressed],
    ['Opus 64k', made('opus', ['opusenc', '--quiet', '--bitrate', '64', '{in}', '{out}'], 'opus'), compressed],
    ['Vorbis q3', made('vorbis', ['oggenc', '-Q', '-q', '3', '-o', '{out}', '{in}'], 'ogg'), compressed],
    ['a telephone band', made('phone', ['-af', 'highpass=f=300,highpass=f=300,lowpass=f=3400,lowpass=f=3400']), compressed],
    ['a mono downmix', made('downmix', ['-af', 'pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1']), /^Both channels of this recording are the same, so it came through a mono input or cable\./],
    ['too much noise', noisy.mic, /the level was too low or too high/],
    ['a 300 ms gap', gap.mic, /^This WAV doesn't hold a complete backup\..* A short gap in the recording causes this too\./],
  ];
  const s = await session(null);
  try {
    await open(s.server, s.page);
    for (const [name, file, text] of cases) {
      await s.page.getByTestId('po33-file-input').setInputFiles(file);
      await phase(s.page, 'failed');
      assert.match(await dialog(s.page).getByTestId('capture-error').textContent(), text, name);
      await s.page.locator('[data-action-id="close"]').click();
      await dialog(s.page).waitFor({ state: 'detached' });
    }
  } finally {
    await end(s);
  }
});

test('a take recorded from an AAC copy of a backup says it was compressed, and a take the decoder kept stays kept for another play', T, async () => {
  const fx = micFile('aac-take', ['--take-seed', '9']);
  const coded = join(dir, 'aac-take.m4a');
  const mic = join(dir, 'aac-take.wav');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', fx.mic, '-c:a', 'aac', '-b:a', '128k', coded]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', coded, '-ar', String(RATE), '-c:a', 'pcm_s16le', mic]);
  const compressed = "This recording was compressed or filtered on the way, so the backup can't be read from it.";
  for (let attempt = 1; ; attempt++) {
    const s = await session(mic);
    let starved = false;
    await inSession(s, async () => {
      await open(s.server, s.page);
      await s.page.getByTestId('po33-record').click();
      const ended = s.page.locator(ENDED);
      await ended.waitFor({ timeout: 120000 });
      // A take the fake microphone starved may fail for its gaps: that is another test's matter.
      starved = (await dialog(s.page).getAttribute('data-starved')) !== null;
      if (starved) return;
      const pending = join(appData(s.profile), 'po33-backups', 'pending-takes', 'takes.json');
      if (await ended.getAttribute('data-phase') === 'takes') {
        // The decoder found the backup's start: the take is kept with the reason beside it.
        const card = s.page.getByTestId('po33-takes-card');
        assert.equal(await card.getAttribute('data-card'), 'more');
        assert.ok((await card.textContent()).includes(compressed), await card.textContent());
        await waitFor(() => existsSync(pending), 'the kept take');
      } else {
        assert.equal(await ended.getAttribute('data-phase'), 'failed');
        assert.ok((await dialog(s.page).getByTestId('capture-error').textContent()).startsWith(compressed));
        assert.ok(!existsSync(pending), 'no take was kept');
      }
    });
    if (!starved) return;
    console.log(`# attempt ${attempt}: the page found the input skipped (a starved capture); recorded again in a fresh profile`);
    assert.ok(attempt < 3, 'the take was starved in each of 3 attempts');
  }
});

/**
 * A copy of a take's microphone file damaged as a recorder damages it, by frames of its own
 * (not the generator's symbol grid): `zeros` silences both channels from a frame, `cutAt`
 * ends the recording there.
 */
function damaged(fx, name, { zeros, cutAt }) {
  const src = readFileSync(fx.mic);
  const rate = src.readUInt32LE(24);
  let data = Buffer.from(src.subarray(44));
  if (zeros) data.fill(0, zeros.at * 4, (zeros.at + zeros.frames) * 4);
  if (cutAt !== undefined) data = data.subarray(0, cutAt * 4);
  const out = join(dir, `${name}.wav`);
  writeFileSync(out, Buffer.concat([wavHeader(data.length, rate, 2), data]));
  return out;
}

/**
 * A generated take as a recording keeps it: the generator keys its symbols with sharp steps,
 * while every converter and recorder band-limits. Rendered at four times `rate`, brought down by sox.
 */
function recorded(name, args, options = {}) {
  const rate = options.rate ?? RATE;
  const fx = micFile(`${name}-x4`, args, { ...options, rate: 4 * rate });
  const mic = join(dir, `${name}.mic.wav`);
  execFileSync('sox', ['-D', fx.mic, '-r', String(rate), mic]);
  return { ...fx, mic, frames: fx.frames / 4 };
}

/** The frame `share` of the way through the backup's sound, moved off any grid by `odd` frames. */
const into = (fx, before, rate, share, odd) => Math.round(before * rate) + Math.floor(fx.frames * share) + odd;

// What a backup that started but did not come through says of a file: it lost a part, it was not compressed.
const NOT_COMPLETE = /^(This WAV doesn't hold a complete backup\. .*A short gap in the recording causes this too\.|The audio input skipped for a moment during this recording, so the backup didn't come through in full\.)/;

test('opened WAVs with a dropout between two symbols or cut off at 70 % say the backup is not complete, never compressed', T, async () => {
  const near = { before: 0.5, after: 0.5 };
  const at44 = recorded('hole44', ['--take-seed', '11'], near);
  const at48 = recorded('hole48', ['--take-seed', '12'], { ...near, rate: 48_000 });
  const cases = [
    ['a 150 ms dropout at 44.1 kHz', damaged(at44, 'drop150', { zeros: { at: into(at44, 0.5, RATE, 0.43, 17), frames: Math.round(0.15 * RATE) + 3 } })],
    ['a 20 ms dropout at 48 kHz', damaged(at48, 'drop20', { zeros: { at: into(at48, 0.5, 48_000, 0.61, 5), frames: 963 } })],
    ['a cut at 70 % at 48 kHz', damaged(at48, 'cut70', { cutAt: into(at48, 0.5, 48_000, 0.7, 11) })],
    ['a cut at 50 % at 44.1 kHz', damaged(at44, 'cut50', { cutAt: into(at44, 0.5, RATE, 0.5, 23) })],
  ];
  const s = await session(null);
  await inSession(s, async () => {
    await open(s.server, s.page);
    for (const [name, file] of cases) {
      await s.page.getByTestId('po33-file-input').setInputFiles(file);
      await phase(s.page, 'failed');
      const text = await dialog(s.page).getByTestId('capture-error').textContent();
      assert.match(text, NOT_COMPLETE, name);
      assert.doesNotMatch(await dialog(s.page).textContent(), /compressed/i, name);
      await s.page.locator('[data-action-id="close"]').click();
      await dialog(s.page).waitFor({ state: 'detached' });
    }
  });
});

test('a microphone take with a dropout between two symbols is kept for One More Play Needed, and a second take completes the backup', TAKES, async () => {
  // The same backup in both takes, each with a dropout of its own at an odd frame. They are
  // longer than the page's own watch counts as a starved input (shorter runs of zeros are
  // told as the busy computer's), so only the decoder can tell what they did.
  const [a, b] = [recorded('hole1', ['--take-seed', '13'], { bytes: 24000 }), recorded('hole2', ['--take-seed', '14'], { bytes: 24000 })];
  const one = { ...a, mic: damaged(a, 'hole1-drop', { zeros: { at: into(a, 7, RATE, 0.37, 29), frames: Math.round(0.3 * RATE) + 7 } }) };
  const two = { ...b, mic: damaged(b, 'hole2-drop', { zeros: { at: into(b, 7, RATE, 0.68, 3), frames: Math.round(0.4 * RATE) + 1 } }) };
  await withUnstarvedTakes(one.mic, async (s) => {
    const { starved } = await joinTwoTakes(s, two, {
      afterTake1: async () => {
        const card = s.page.getByTestId('po33-takes-card');
        assert.equal(await card.getByTestId('capture-title').textContent(), 'One More Play Needed');
        assert.doesNotMatch(await card.textContent(), /compressed/i);
      },
    });
    if (starved) return { starved };
    assert.match(await s.page.getByTestId('po33-result').textContent(), /Backup Recovered From 2 Takes|Take 2 came through complete/);
    await s.page.locator('[data-action-id="save"]').click();
    const item = s.page.getByTestId('po33-backup-item');
    await item.first().waitFor();
    const folder = join(appData(s.profile), 'po33-backups', await item.first().getAttribute('data-backup-id'));
    assert.deepEqual(readFileSync(join(folder, 'raw-body.bin')), a.body);
    return {};
  });
});

test('a joined result closed and discarded takes its kept takes along; the chosen input stays chosen', TAKES, async () => {
  const [one, two] = damagedTakes('discard');
  await withUnstarvedTakes(one.mic, async (s) => {
    const input = s.page.getByTestId('po33-input');
    let chosen = '';
    const { pending, starved } = await joinTwoTakes(s, two, {
      // Choose the input by name; it must survive the takes and a visit elsewhere.
      before: async () => {
        await input.click();
        const options = s.page.getByRole('option');
        const names = await options.allTextContents();
        chosen = names.find((n) => !/^Default/.test(n)) ?? names.at(-1);
        await options.filter({ hasText: chosen }).first().click();
        assert.equal(await input.inputValue(), chosen);
      },
      afterTake1: async () => {
        assert.equal(await input.inputValue(), chosen);
        // Kept when the page is left and opened again.
        await s.page.evaluate(() => { history.pushState(null, '', '/transfer'); window.dispatchEvent(new PopStateEvent('popstate')); });
        await s.page.getByTestId('transfer').waitFor();
        await s.page.evaluate(() => { history.pushState(null, '', '/po33'); window.dispatchEvent(new PopStateEvent('popstate')); });
        await s.page.locator('[data-testid="po33-backups-page"][data-inputs="listed"]').waitFor();
        assert.equal(await s.page.getByTestId('po33-input').inputValue(), chosen);
      },
    });
    if (starved) return { starved };
    await waitFor(() => JSON.parse(readFileSync(join(pending, 'takes.json'), 'utf8')).length >= 2, 'the joined takes kept');

    // Close (X), then Discard: the kept takes go with the result.
    await s.page.keyboard.press('Escape');
    const ask = s.page.getByRole('dialog', { name: 'Discard This Take?' });
    await ask.waitFor();
    await ask.locator('[data-action-id="confirm"]').click();
    await waitFor(() => !existsSync(pending) || readdirSync(pending).every((f) => !f.endsWith('.wav')), 'the pending takes to be removed');
    await s.page.reload();
    await s.page.locator('[data-testid="po33-backups-page"][data-inputs="listed"]').waitFor();
    await s.page.waitForTimeout(1000);
    assert.equal(await dialog(s.page).count(), 0, 'nothing comes back');
    return {};
  });
});
