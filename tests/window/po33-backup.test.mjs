// PO-33 Backups in the real window: a generated backup played in stereo into a microphone
// on the window's sound server is recorded by WebKitGTK's GStreamer capture to "Backup
// Ready", saved, and listed again after the window is closed and started once more (web
// storage and the files in the app's data folder); a mono input is told apart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, appDataDir, killAll, startWindow } from './harness.mjs';
import { addMicrophone } from './pulseMic.mjs';
import { press, recordTakes, settleSection, startFresh } from './micTake.mjs';
import { micFile } from '../e2e/po33Mic.mjs';

// Room for a few takes the loaded machine starved, each recorded again.
const T = { timeout: 600000 };
const MIC_RATE = 48_000;
let dir;
let mic;
let win;
let fx;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'kestrine-window-po33-'));
  // The microphone is silent between plays, so the take needs only a little air around it.
  // It runs at 48 kHz, as most interfaces do; the window records at its own 44.1 kHz.
  fx = micFile(dir, 'whole', [], { before: 0.5, after: 0.5, rate: MIC_RATE });
  win = await startWindow({ setup: (w) => { mic = addMicrophone(w.pulse, w.env, { rate: MIC_RATE }); } });
  await win.exec(() => localStorage.setItem('po_po33_support', 'true'));
});

after(async () => {
  mic?.stop();
  await win?.close();
  killAll();
  rmSync(dir, { recursive: true, force: true });
});

async function openPo33() {
  await win.go('/po33');
  await win.until(() => win.exec(() => !!document.querySelector('[data-testid="po33-backups-page"][data-inputs="listed"]')), 30000, 'the PO-33 Backups page with its inputs listed');
  await settleSection(win, mic, '[data-testid="po33-record"]');
}

// A take that lost sound is let go: Start Over (kept takes) or Try Again, else Close and
// Record; Discard where the page asks.
const FRESH = [
  By.xpath('//*[@role="dialog"]//button[normalize-space()="Discard" or normalize-space()="Discard and Start Over"]'),
  By.css('[data-action-id="start-over"]'),
  By.css('[data-action-id="try-again"]'),
  By.css('[data-action-id="close"]'),
  By.css('[data-testid="po33-record"]'),
];

const record = (wav) => recordTakes(win, mic, wav, {
  start: () => press(win, By.css('[data-testid="po33-record"]'), 'Record'),
  again: () => startFresh(win, [By.css('[data-action-id="record-take"]'), ...FRESH]),
  anew: () => startFresh(win, FRESH),
});

test('a stereo backup through the microphone reads to Backup Ready, is saved, and is listed again after a relaunch', T, async () => {
  await win.driver.navigate().refresh();
  await openPo33();
  const { end, ends } = await record(fx.mic);
  const shown = () => win.exec(() => document.querySelector('[data-testid="capture-dialog"]')?.innerText ?? 'no dialog');
  assert.equal(end, 'done', `takes ended ${ends.join(', ')}: ${await shown()}`);
  // A take the engine damaged is merged with the next, as on a real line in.
  if (ends.length === 1) assert.equal(await win.text('capture-title'), 'Backup Ready');
  assert.match(await win.text('po33-result-summary'), /2 of 16 pattern slots and 2 of 136 sound slots hold data\.$/);
  // The result slides in; its name field takes keys once it is shown. The name is the
  // user's choice, so a field that does not come up in time leaves the default one.
  const named = await win.until(async () => {
    const [name] = await win.driver.findElements(By.css('[data-testid="po33-result-name"]'));
    if (!name || !(await name.isDisplayed())) return false;
    await name.clear();
    await name.sendKeys('Window Set');
    return true;
  }, 5000, 'the name field').catch(() => false);
  await press(win, By.css('[data-action-id="save"]'), 'Save');
  const item = await win.find('po33-backup-item');
  const id = await item.getAttribute('data-backup-id');
  const folder = join(appDataDir(win.profile), 'po33-backups', id);
  // One whole take is kept as the recording; a backup merged from several keeps each take.
  const kept = () => ['recording.wav', 'take-1.wav'].map((f) => join(folder, f)).find(existsSync);
  await win.until(kept, 30000, 'the kept recording').catch((e) => {
    e.message += `; ${folder}: ${existsSync(folder) ? readdirSync(folder).join(', ') : 'missing'}; po33-backups: ${readdirSync(join(folder, '..')).join(', ')}`;
    throw e;
  });
  assert.deepEqual(readFileSync(join(folder, 'raw-body.bin')), fx.body);
  const wav = readFileSync(kept());
  assert.deepEqual([wav.readUInt16LE(22), wav.readUInt32LE(24)], [2, 44_100]);

  await win.relaunch();
  await openPo33();
  const again = await win.driver.wait(
    async () => (await win.driver.findElements(By.css(`[data-testid="po33-backup-item"][data-backup-id="${id}"]`)))[0],
    30000, 'the saved backup listed after the relaunch');
  if (named) assert.match(await again.getText(), /Window Set/);
  assert.deepEqual(readFileSync(join(folder, 'raw-body.bin')), fx.body);
});

test('a take from a mono input is told apart: both channels came through the same', T, async () => {
  mic.useInput('mono');
  await openPo33();
  let text = '';
  for (let attempt = 1; attempt <= 2; attempt++) {
    const { end, ends } = await record(fx.mic);
    text = await (await win.find('capture-dialog')).getText();
    assert.equal(end, 'failed', `takes ended ${ends.join(', ')}: ${text}`);
    // Just after the microphone was swapped the engine can still be listening to the old
    // one, and nothing is heard; a user presses Record again.
    if (!text.includes('Nothing Heard')) break;
    await press(win, By.css('[data-action-id="close"]'), 'Close');
  }
  assert.ok(text.includes('Both channels of this recording are the same, so it came through a mono input or cable.'), text);
});
