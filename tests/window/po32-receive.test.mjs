// Get from PO-32 in the real window: a transfer rendered by our own command is played into
// a PulseAudio microphone, recorded by WebKitGTK's GStreamer capture on /transfer, read to
// "Backup Ready" and saved to the Library.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, startWindow, killAll } from './harness.mjs';
import { addMicrophone } from './pulseMic.mjs';
import { monoTransferWav, press, recordTakes, renderSnapshot, settleSection, startFresh, waitPhase } from './micTake.mjs';

// Room for a few takes the loaded machine starved, each recorded again.
const T = { timeout: 600000 };
let dir;
let mic;
let win;
let wav;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'kestrine-window-po32-'));
  wav = monoTransferWav(join(dir, 'snapshot.wav'), await renderSnapshot());
  win = await startWindow({ setup: (w) => { mic = addMicrophone(w.pulse, w.env); } });
});

after(async () => {
  mic?.stop();
  await win?.close();
  killAll();
  rmSync(dir, { recursive: true, force: true });
});

// A take that lost sound is recorded again from the start: Try Again, or Start Over and Record.
const FRESH = [By.css('[data-action-id="try-again"]'), By.css('[data-action-id="startOver"]'), By.css('[data-testid="backup-record"]')];

const libraryRecords = () => win.execAsync((done) => {
  const open = indexedDB.open('kestrine');
  open.onerror = () => done({ error: String(open.error) });
  open.onsuccess = () => {
    const req = open.result.transaction('library').objectStore('library').getAll();
    req.onsuccess = () => { done(req.result.map((r) => ({ name: r.name, type: r.type }))); open.result.close(); };
    req.onerror = () => done({ error: String(req.error) });
  };
});

test('a transfer played into the microphone is received to Backup Ready and saved to the Library', T, async () => {
  await win.go('/transfer');
  const chooser = '[data-testid="transfer-backup"] input:not([type="hidden"]):not([type="file"])';
  await win.until(() => win.exec((sel) => !!document.querySelector(sel), chooser), 15000, 'the input chooser');
  await settleSection(win, mic, '[data-testid="transfer-backup"]');
  const { end, takes } = await recordTakes(win, mic, wav, {
    start: () => press(win, By.css('[data-testid="backup-record"]'), 'Record'),
    again: () => startFresh(win, [By.css('[data-action-id="recordTake"]'), ...FRESH]),
    anew: () => startFresh(win, FRESH),
    // The page's capture is a stream on the test microphone of the window's sound server.
    armed: () => assert.ok(mic.recordingStreams() > 0, win.pulse.pactl('list', 'short', 'source-outputs')),
  });
  assert.equal(end, 'done', `ended at ${end} after ${takes} takes: ${await (await win.find('capture-dialog')).getText()}`);
  assert.equal(await win.text('capture-title'), 'Backup Ready');
  assert.equal(await win.text('capture-summary'), '16 sounds, 3 patterns and the timing came through.');

  const dialog = await win.find('capture-dialog');
  const name = await dialog.findElement(By.xpath('.//label[normalize-space(.)="Name"]/following::input[1]'));
  // On a loaded machine the field can still be sliding in when the title shows.
  await win.until(async () => {
    try {
      await win.driver.executeScript((el) => el.scrollIntoView({ block: 'center' }), name);
      await name.clear();
      await name.sendKeys('Window Backup');
      return (await name.getAttribute('value')) === 'Window Backup';
    } catch (e) {
      if (e.name !== 'ElementNotInteractableError') throw e;
      return false;
    }
  }, 15000, 'the name field to take the name');
  await (await win.driver.findElement(By.css('[data-action-id="save-backup"]'))).click();
  await win.waitText('Saved backup “Window Backup” to the Library: all 16 sounds, 3 patterns, tempo and swing.');
  const saved = (await libraryRecords()).filter((r) => r.name === 'Window Backup');
  assert.deepEqual(saved.map((r) => r.type), ['snapshot']);
  // The take ended: the page let go of the microphone.
  await win.until(() => mic.recordingStreams() === 0, 15000, 'the capture stream to close');
  assert.equal(await waitPhase(win, 'done', 1000), 'done');
});
