// The Transfer & Import page's receiving sections in the built bundle: a backup recorded
// through Chromium's fake microphone (a transfer rendered by our own command) is loaded and
// saved to the Library; Microtonic text is pasted into a sound and presets land in Downloads.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { acknowledgeFirstRun, makeProfile, startServer } from './harness.mjs';
import { SNAPSHOT_PATTERNS, renderHouseSnapshot, renderWithBinary, writeMicWav } from '../support/transferAudio.mjs';
import { micFile as po33Backup, openPo33, po33Page } from './po33Mic.mjs';
import { shareMicBrowserInFile } from './micBrowser.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';

const mic = shareMicBrowserInFile();
const RATE = 44100;
const T = { timeout: 300000 };
const kit = await importUiModule('po32/kit/index.ts');
const microtonic = await importUiModule('po32/microtonic/exportText.ts');
const params = await importUiModule('po32/client/params.ts');

let transfer;

before(async () => {
  transfer = await renderHouseSnapshot(SNAPSHOT_PATTERNS);
});

/** The app on /transfer in a fresh context of the file's browser, whose microphone plays `wav` (or silence). */
async function onTransferPage(wav, work) {
  mic.play(wav);
  const profile = makeProfile();
  acknowledgeFirstRun(profile);
  const downloads = join(profile.env.HOME, 'Downloads');
  const server = await startServer(profile);
  const context = await mic.newContext({ viewport: { width: 1300, height: 1000 } });
  const lines = [];
  try {
    const page = await context.newPage();
    page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`));
    await page.goto(server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    await go(page, '/transfer');
    await page.getByTestId('transfer').waitFor();
    await work(page, downloads);
  } catch (e) {
    e.message += `\nconsole:\n${lines.slice(-30).join('\n')}`;
    throw e;
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    profile.cleanup();
  }
}

async function go(page, path) {
  await page.evaluate((p) => {
    history.pushState(null, '', p);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, path);
}

const button = (scope, name) => scope.getByRole('button', { name, exact: true });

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

/** The Library's live records, straight from web storage. */
function libraryRecords(page) {
  return page.evaluate(() => new Promise((ok, fail) => {
    const open = indexedDB.open('kestrine');
    open.onerror = () => fail(open.error);
    open.onsuccess = () => {
      const req = open.result.transaction('library').objectStore('library').getAll();
      req.onsuccess = () => { ok(req.result.map((r) => ({ name: r.name, type: r.type, patterns: r.data?.patterns?.length ?? null }))); open.result.close(); };
      req.onerror = () => fail(req.error);
    };
  }));
}

async function waitForFiles(dir, match, count, timeout = 15000) {
  const t0 = Date.now();
  for (;;) {
    const found = (existsSync(dir) ? readdirSync(dir) : []).filter((n) => match.test(n)).sort();
    if (found.length >= count) {
      await new Promise((r) => setTimeout(r, 200));
      return found;
    }
    if (Date.now() - t0 > timeout) assert.fail(`${count} files like ${match} in Downloads, found: ${existsSync(dir) ? readdirSync(dir).join(', ') : '(no folder)'}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a backup recorded from the fake microphone is saved to the Library, loaded in the Studio, then handed back to send', T, async () => {
  const wav = join(makeProfile().dir, 'snapshot.wav');
  writeMicWav(wav, transfer, 7, 8);
  await onTransferPage(wav, async (page, downloads) => {
    const section = page.getByTestId('transfer-backup');
    await section.getByRole('heading', { name: 'Get from PO-32' }).waitFor();
    await section.getByText('Everything comes back from the device as audio', { exact: false }).waitFor();
    await button(section, 'Rescan Inputs').waitFor();
    await button(section, 'Record').click();
    await phase(page, 'leadin', 30000);
    // A starved machine can drop frames in the fake device; the take card then asks for another play.
    for (let take = 1; ; take++) {
      await page.locator('[data-testid="capture-dialog"][data-phase="done"], [data-testid="capture-dialog"][data-phase="takes"]').waitFor({ timeout: 120000 });
      if (await page.locator('[data-testid="capture-dialog"][data-phase="done"]').count()) break;
      assert.ok(take < 3, `still no whole backup after ${take} takes: ${await page.getByTestId('takes-card').textContent()}`);
      await page.locator('[data-action-id="recordTake"]').click();
      await phase(page, 'recording', 60000);
    }
    assert.equal(await page.getByTestId('capture-title').textContent(), 'Backup Ready');
    assert.equal(await page.getByTestId('capture-summary').textContent(), '16 sounds, 3 patterns and the timing came through.');
    const dialog = page.getByTestId('capture-dialog');
    await dialog.getByLabel('Name').fill('Bench Backup');
    await page.locator('[data-action-id="save-backup"]').click();
    await page.getByText('Saved backup “Bench Backup” to the Library: all 16 sounds, 3 patterns, tempo and swing.').waitFor({ timeout: 15000 });
    const saved = (await libraryRecords(page)).filter((r) => r.name === 'Bench Backup');
    assert.deepEqual(saved.map((r) => r.type), ['snapshot']);
    // Saved counts as kept: loading in the Studio leaves without asking.
    await page.locator('[data-action-id="load"]').click();
    await page.getByTestId('studio').waitFor({ timeout: 15000 });
    assert.equal(new URL(page.url()).pathname, '/studio');
    assert.equal(await page.getByRole('dialog', { name: 'Discard This Take?' }).count(), 0);

    // The Library hands the saved backup to the Transfer page: Export WAV in the send dialog
    // writes it, and the restore question ignores a press in its first 600 ms.
    const record = await page.evaluate(() => new Promise((ok, fail) => {
      const open = indexedDB.open('kestrine');
      open.onerror = () => fail(open.error);
      open.onsuccess = () => {
        const req = open.result.transaction('library').objectStore('library').getAll();
        req.onsuccess = () => { ok(req.result.find((r) => r.name === 'Bench Backup')); open.result.close(); };
      };
    }));
    await page.evaluate((sendItem) => {
      history.pushState({ usr: { sendItem }, key: 'handover', idx: 2 }, '', '/transfer');
      window.dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
    }, record);
    const card = page.getByTestId('send-item');
    await card.getByText('From the Library: Bench Backup (backup)').waitFor({ timeout: 15000 });
    await card.getByText('I haven’t tested restoring a backup on hardware yet', { exact: false }).waitFor();
    await button(page.getByTestId('transfer'), 'Send to PO-32').click();
    const send = page.getByRole('dialog').filter({ has: page.getByTestId('send-dialog') });
    await button(send, 'Play Transfer').and(page.locator(':not([data-loading]):not([disabled])')).waitFor({ timeout: 30000 });
    await button(send, 'Export WAV').click();
    await page.getByTestId('send-receipt').waitFor({ timeout: 15000 });
    const [sentWav] = await waitForFiles(downloads, /^po32-backup-bench-backup\.wav$/, 1);
    assert.ok(readFileSync(join(downloads, sentWav)).length > 44 + RATE * 2 * 5);
    await button(send, 'Play Transfer').click();
    const ask = page.getByRole('dialog').filter({ hasText: 'The restore writes over all 16 sounds on the PO‑32' });
    await ask.waitFor();
    await button(ask, 'Replace and Restore').click();
    assert.equal(await page.locator('[data-testid="send-dialog"][data-phase="ready"]').count(), 1, 'a press inside 600 ms is ignored');
    await page.waitForTimeout(700);
    await button(ask, 'Replace and Restore').click();
    await page.locator('[data-testid="send-dialog"][data-phase="sending"]').waitFor({ timeout: 15000 });
    await button(page, 'Stop').click();
    await page.locator('[data-testid="send-dialog"][data-phase="stopped"]').waitFor({ timeout: 15000 });
  });
});

/** Pattern `number` (1-based) and nothing else: the pattern render cut before its state packet. */
async function renderPatternAlone(number, steps) {
  return renderWithBinary(async (client) => {
    const full = await client.renderPattern(steps, number - 1, 140, 6);
    // Lead-in (128 bytes) and the pattern packet (211 + 5), then half a byte of the state
    // packet: too little to read as a packet, so the transfer ends early after the pattern.
    const cut = full.subarray(0, Math.ceil((RATE / (15625 / 13)) * ((128 + 216) * 8 + 4)));
    const decode = await client.decodeTransfer(cut, RATE);
    assert.deepEqual([decode.patches.length, decode.patterns.map((p) => p.patternNumber), decode.state], [0, [number - 1], null],
      'the fixture carries the pattern alone');
    return cut;
  });
}

/** The current pattern's grid as one text per sound: 1 where the sound plays on a step. */
const gridOf = (page) => page.getByRole('group', { name: 'Pattern steps, every sound' }).evaluate((grid) => Array.from({ length: 16 }, (_, i) => Array.from({ length: 16 },
  (__, s) => (grid.querySelector(`[aria-label="Sound ${String(i + 1).padStart(2, '0')}, step ${s + 1}"]`).getAttribute('aria-pressed') === 'true' ? '1' : '0')).join('')));
const gridText = (pattern) => Array.from({ length: 16 }, (_, i) => pattern.lanes[i % 4].map((c) => (c.instrument === i + 1 ? '1' : '0')).join(''));

/** Picks pattern `n` on the faceplate and waits for the Studio to show it. */
async function showPattern(page, n) {
  await button(page, `Pad ${n}`).click();
  await page.getByTestId('sequencer-pattern').filter({ hasText: `ptn ${String(n).padStart(2, '0')}` }).waitFor();
}

test('a transfer of pattern 5 alone, opened and loaded in the Studio, replaces pattern 5 and keeps the other patterns, the chain and the tempo', T, async () => {
  const steps = [0, 4, 8, 12].map((step) => ({ step, instrument: 2, fillRate: 1, accent: step === 4 })).concat({ step: 2, instrument: 7, fillRate: 3, accent: false });
  const wav = join(mkdtempSync(join(tmpdir(), 'pattern-alone-')), 'Pattern 5.wav');
  writeMicWav(wav, await renderPatternAlone(5, steps), 1, 1);
  const house = kit.houseKitPatterns();
  const received = Array.from({ length: 16 }, (_, i) => Array.from({ length: 16 }, (__, s) => (steps.some((st) => st.instrument === i + 1 && st.step === s) ? '1' : '0')).join(''));
  try {
    await onTransferPage(null, async (page) => {
      await page.getByTestId('backup-open').setInputFiles(wav);
      await phase(page, 'done', 60000);
      assert.match(await page.getByTestId('capture-summary').textContent(), /^0 sounds and 1 pattern came through\./);
      await page.locator('[data-action-id="load"]').click();
      await page.getByTestId('studio').waitFor({ timeout: 15000 });
      await page.getByText('Loaded 0 of 16 sounds and 1 pattern into the Studio. The rest keep their Studio settings.').waitFor({ timeout: 15000 });

      assert.equal(await page.getByTestId('sequencer-pattern').textContent(), 'ptn 01');
      assert.deepEqual(await gridOf(page), gridText(house[0]), 'pattern 1 keeps its steps');
      const chain = await page.getByRole('list', { name: 'Chain' }).getByRole('button').allTextContents();
      assert.deepEqual(chain, ['01', '01', '02', '01', '03', '03', '01', '04']);
      await button(page, 'pattern').click();
      await showPattern(page, 5);
      assert.deepEqual(await gridOf(page), received, 'pattern 5 is the one received');
      // The received pattern has no tempo of its own, so it shows the Studio's.
      assert.equal(await page.getByRole('slider', { name: 'Tempo', exact: true }).getAttribute('aria-valuetext'), '124 BPM');
      for (const n of [2, 9]) {
        await showPattern(page, n);
        assert.deepEqual(await gridOf(page), gridText(house[n - 1]), `pattern ${n} keeps its steps`);
      }
      // One Undo takes the load back.
      await showPattern(page, 5);
      await button(page, 'Undo').click();
      await page.getByRole('button', { name: 'Redo', exact: true }).and(page.locator(':not([disabled])')).waitFor();
      assert.deepEqual(await gridOf(page), gridText(house[4]), 'Undo brings pattern 5 back');
    });
  } finally {
    rmSync(dirname(wav), { recursive: true, force: true });
  }
});

/** The Studio's saved session, straight from web storage. */
function studioSession(page) {
  return page.evaluate(() => new Promise((ok, fail) => {
    const open = indexedDB.open('kestrine');
    open.onerror = () => fail(open.error);
    open.onsuccess = () => {
      const req = open.result.transaction('session').objectStore('session').get('studio');
      req.onsuccess = () => { ok(req.result ?? null); open.result.close(); };
      req.onerror = () => fail(req.error);
    };
  }));
}

test('a whole backup opened and loaded in the Studio over the House Kit opens the first pattern of its chain at its tempo, also after a reload', T, async () => {
  const patterns = [
    { patternNumber: 2, steps: [{ step: 0, instrument: 1, fillRate: 1, accent: true }, { step: 8, instrument: 3, fillRate: 1, accent: false }] },
    { patternNumber: 4, steps: [{ step: 4, instrument: 6, fillRate: 2, accent: false }] },
  ];
  const samples = await renderWithBinary((client, k) => client.renderSnapshot(
    k.houseKitSounds().map((s) => ({ instrument: s.instrument, left: s.left, right: s.right })), patterns, 97, 5, [4, 2]));
  const wav = join(mkdtempSync(join(tmpdir(), 'whole-backup-')), 'Backup.wav');
  writeMicWav(wav, samples, 1, 1);
  const tempo = (page) => page.getByRole('slider', { name: 'Tempo', exact: true }).getAttribute('aria-valuetext');
  try {
    await onTransferPage(null, async (page) => {
      await page.getByTestId('backup-open').setInputFiles(wav);
      await phase(page, 'done', 60000);
      assert.equal(await page.getByTestId('capture-summary').textContent(), '16 sounds, 2 patterns and the timing came through.');
      await page.locator('[data-action-id="load"]').click();
      await page.getByTestId('studio').waitFor({ timeout: 15000 });
      await page.getByText('Loaded 16 sounds and 2 patterns into the Studio, and the timing came through.').waitFor({ timeout: 15000 });
      // The House Kit's pattern 01 keeps a tempo of its own; the Studio shows the chain's first pattern instead.
      assert.match(await page.getByTestId('sequencer-pattern').textContent(), /^ptn 05\b/);
      assert.equal(await tempo(page), '97 BPM');
      assert.deepEqual(await page.getByRole('list', { name: 'Chain' }).getByRole('button').allTextContents(), ['05', '03']);
      for (let t0 = Date.now(); (await studioSession(page))?.patternNumber !== 5;) {
        assert.ok(Date.now() - t0 < 15000, `the session was not saved: ${JSON.stringify(await studioSession(page))?.slice(0, 300)}`);
        await page.waitForTimeout(200);
      }
      await page.reload();
      await page.getByTestId('studio').waitFor({ timeout: 30000 });
      await page.getByTestId('sequencer-pattern').filter({ hasText: 'ptn 05' }).waitFor();
      assert.equal(await tempo(page), '97 BPM');
    });
  } finally {
    rmSync(dirname(wav), { recursive: true, force: true });
  }
});

test('Back stops a running take; a mic take closed or left unsaved asks first, then offers Save Recording WAV and Discard Take', T, async () => {
  const wav = join(makeProfile().dir, 'truncated.wav');
  writeMicWav(wav, transfer.subarray(0, Math.round(transfer.length * 0.6)), 7, 8);
  await onTransferPage(wav, async (page, downloads) => {
    const section = page.getByTestId('transfer-backup');
    await button(section, 'Record').click();
    // Back while the take runs stops it instead of leaving; what came in is read. A take the
    // page found starved is recorded again (at most three), and said.
    for (let attempt = 1; ; attempt++) {
      await phase(page, 'recording', 90000);
      await page.waitForTimeout(4000);
      await page.goBack();
      await page.locator('[data-testid="capture-dialog"]:is([data-phase="takes"], [data-phase="failed"])').waitFor({ timeout: 90000 });
      const dialog = page.getByTestId('capture-dialog');
      if (await dialog.getAttribute('data-phase') === 'takes') break;
      const text = await dialog.textContent();
      assert.ok(Number(await dialog.getAttribute('data-starved') ?? 0) > 0 && attempt < 3, `the take failed: ${text}`);
      console.log(`# attempt ${attempt}: the page found the take starved, so it is recorded again`);
      await page.locator('[data-action-id="try-again"]').click();
    }
    assert.equal(new URL(page.url()).pathname, '/transfer');
    assert.equal(await page.getByTestId('capture-title').textContent(), 'One More Play Needed');
    await page.keyboard.press('Escape');
    await page.getByText('Discard This Take?').waitFor();
    await button(page, 'Keep').click();
    // Leaving the page, by the navigation or by Back, asks the same; Keep stays.
    for (const leave of [
      () => page.locator('[data-destination-id="/studio"]').first().click(),
      () => page.goBack(),
    ]) {
      await leave();
      const ask = page.getByRole('dialog').filter({ hasText: 'Discard This Take?' });
      await ask.waitFor();
      await button(ask, 'Keep').click();
      await ask.waitFor({ state: 'detached' });
      assert.equal(new URL(page.url()).pathname, '/transfer');
      await button(section, 'Save Recording WAV').waitFor();
    }
    await button(section, 'Save Recording WAV').click();
    const [name] = await waitForFiles(downloads, /^po32-capture-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.wav$/, 1);
    assert.ok(readFileSync(join(downloads, name)).length > 44 + RATE * 2);
    // Saved, so it is kept: the take's actions go, and the page is left without asking.
    await button(section, 'Save Recording WAV').waitFor({ state: 'detached' });
    await page.locator('[data-destination-id="/studio"]').first().click();
    await page.getByTestId('studio').waitFor();
    assert.equal(await page.getByRole('dialog').filter({ hasText: 'Discard This Take?' }).count(), 0);
  });
});

test('Microtonic: pasted text loads into sound 1; Export Sound and Export Kit write new files into Downloads', T, async () => {
  const sounds = kit.houseKitSounds();
  const pasted = microtonic.mtdrumText(sounds[4].left);
  await onTransferPage(null, async (page, downloads) => {
    const section = page.getByTestId('transfer-microtonic');
    await section.getByRole('heading', { name: 'Microtonic Import & Export' }).waitFor();
    assert.ok(await button(section, 'Parse Pasted Text').isDisabled());
    await page.getByTestId('mtdrum-text').fill(pasted.replace(/\r\n/g, '\n').replace('OscWave: ', 'OscWave='));
    await button(section, 'Parse Pasted Text').click();
    await page.getByText('Loaded the pasted patch into sound 1, Morph A and B.').waitFor({ timeout: 15000 });

    // The sound now holds sound 5's A end: its export reads back the same rows.
    await button(section, 'Export Sound').click();
    const [drum] = await waitForFiles(downloads, /\.mtdrum$/, 1);
    const rows = (text) => Object.fromEntries(text.split(/\r?\n/).filter((l) => l.startsWith('\t')).map((l) => l.trim().split(': ')));
    const got = rows(readFileSync(join(downloads, drum), 'utf8'));
    const want = rows(pasted);
    assert.deepEqual(Object.keys(got), Object.keys(want));
    for (const key of Object.keys(want)) {
      const [a, b] = [parseFloat(got[key]), parseFloat(want[key])];
      if (Number.isNaN(b)) assert.equal(got[key], want[key], key);
      else assert.ok(Math.abs(a - b) <= 1e-4 * Math.max(1, Math.abs(b)), `${key}: ${got[key]} vs ${want[key]}`);
    }

    for (const round of [1, 2]) {
      await button(section, 'Export Kit').click();
      const dialog = page.getByRole('dialog', { name: 'Export for Microtonic' });
      await dialog.getByText('Two files, saved to Downloads').waitFor();
      await button(dialog, 'Export').click();
      await dialog.waitFor({ state: 'detached' });
      await waitForFiles(downloads, /\.mtpreset$/, round * 2);
    }
    const presets = readdirSync(downloads).filter((n) => n.endsWith('.mtpreset')).sort();
    const day = presets.map((n) => /^Kit (\d{4}-\d\d-\d\d) 1-8\.mtpreset$/.exec(n)?.[1]).find(Boolean);
    assert.ok(day, presets.join());
    assert.deepEqual(presets, [`Kit ${day} (2) 1-8.mtpreset`, `Kit ${day} (2) 9-16.mtpreset`, `Kit ${day} 1-8.mtpreset`, `Kit ${day} 9-16.mtpreset`].sort());
    const text = readFileSync(join(downloads, `Kit ${day} 1-8.mtpreset`), 'utf8');
    assert.ok(text.startsWith('MicrotonicPresetV3: {\r\n'));
    assert.ok(!/[^\r]\n/.test(text), 'every line ends CR LF');
  });
});

test('Microtonic: a drum without Level, EQGain and ModAmt loads them at the default sound and says so', T, async () => {
  const sound = kit.houseKitSounds()[2].left;
  const rows = (text) => Object.fromEntries(text.split(/\r?\n/).filter((l) => l.startsWith('\t')).map((l) => l.trim().split(': ')));
  const lacking = microtonic.mtdrumText(sound).split('\r\n').filter((l) => !/^\t(Level|EQGain|ModAmt):/.test(l)).join('\n');
  await onTransferPage(null, async (page, downloads) => {
    const section = page.getByTestId('transfer-microtonic');
    await page.getByTestId('mtdrum-text').fill(lacking);
    await button(section, 'Parse Pasted Text').click();
    await page.getByText("Loaded the pasted patch into sound 1, Morph A and B. ModAmt, EQGain and Level weren't in it, so they took their defaults.")
      .waitFor({ timeout: 15000 });
    await button(section, 'Export Sound').click();
    const [drum] = await waitForFiles(downloads, /\.mtdrum$/, 1);
    const got = rows(readFileSync(join(downloads, drum), 'utf8'));
    const d = params.defaultParams();
    const defaults = rows(microtonic.mtdrumText({ ...sound, level: d.level, eqGain: d.eqGain, modAmt: d.modAmt }));
    const given = rows(microtonic.mtdrumText(sound));
    // Not silent, not -40 dB of EQ, not -96 semitones: the default sound's values.
    for (const key of ['Level', 'EQGain', 'ModAmt']) assert.equal(got[key], defaults[key], key);
    for (const key of ['OscFreq', 'NFilFrq', 'Mix']) assert.ok(Math.abs(parseFloat(got[key]) - parseFloat(given[key])) <= 1e-4 * Math.abs(parseFloat(given[key])), key);
  });
});

test('recordings handed between the device pages open at once: PO-32 from PO-33 Backups, PO-33 from Transfer & Import', T, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'transfer-handoff-'));
  const po32Wav = join(dir, 'Handed Set.wav');
  writeMicWav(po32Wav, transfer, 1, 1);
  const po33 = po33Backup(dir, 'handed', []);
  const profile = makeProfile();
  acknowledgeFirstRun(profile);
  const server = await startServer(profile);
  mic.play(null);
  const context = await mic.newContext({ viewport: { width: 1300, height: 1000 } });
  const page = await po33Page(context);
  const lines = [];
  page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`));
  try {
    await openPo33(server, page);
    await page.getByTestId('po33-file-input').setInputFiles(po32Wav);
    await page.locator('[data-action-id="open-transfer"]').click({ timeout: 60000 });
    await page.getByTestId('transfer').waitFor();
    await phase(page, 'done', 60000);
    assert.equal(await page.getByTestId('capture-title').textContent(), 'Backup Ready');
    assert.equal(await page.getByTestId('capture-summary').textContent(), '16 sounds, 3 patterns and the timing came through.');
    assert.equal(await page.getByTestId('capture-dialog').getByLabel('Name').inputValue(), 'Handed Set');
    await page.keyboard.press('Escape');
    await page.getByTestId('capture-dialog').waitFor({ state: 'detached' });

    await page.getByTestId('backup-open').setInputFiles(po33.raw);
    await phase(page, 'failed', 60000);
    assert.equal(await page.getByTestId('capture-title').textContent(), 'This Is a PO-33 Backup');
    await page.locator('[data-action-id="open-po33"]').click();
    await page.getByTestId('po33-backups-page').waitFor();
    await phase(page, 'done', 90000);
    assert.equal(await page.getByTestId('capture-dialog').getByTestId('capture-title').textContent(), 'Backup Ready');
  } catch (e) {
    e.message += `\nconsole:\n${lines.slice(-30).join('\n')}`;
    throw e;
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    profile.cleanup();
    rmSync(dir, { recursive: true, force: true });
  }
});
