// A PO-33 restore in the window: a generated backup opened, saved and picked, its restore
// dialog open, and the restore played while the output is recorded.
import { By, recordOutput, sleep } from './harness.mjs';
import { press } from './micTake.mjs';
import { silentRuns } from './kitSend.mjs';
import { soundSpan } from './nativeOutput.mjs';
import { micFile } from '../e2e/po33Mic.mjs';

export const RATE = 44_100;

/**
 * Writes a generated backup of about 16 s into `dir` (room to stall the restore in its middle),
 * opens it in `win` with PO-33 support on, saves it and opens its restore dialog. Answers the
 * backup's frames of sound (from its first to its last sounding sample).
 */
export async function openRestore(win, dir) {
  const fx = micFile(dir, 'restore', [], { before: 0.5, after: 0.5, rate: RATE, bytes: 60000 });
  const g = fx.gen;
  const floats = new Float32Array(g.buffer.slice(g.byteOffset + 44, g.byteOffset + g.length));
  const mono = new Float32Array(floats.length / 2).map((_, i) => (floats[2 * i] + floats[2 * i + 1]) / 2);
  const span = soundSpan(mono);
  await win.exec(() => localStorage.setItem('po_po33_support', 'true'));
  await win.driver.navigate().refresh();
  await win.until(() => win.exec(() => !document.querySelector('.fnw-splash') && !!document.querySelector('[data-workspace="ready"]')), 60000, 'the first screen');
  await win.go('/po33');
  await win.find('po33-backups-page', 30000);
  await (await win.find('po33-file-input')).sendKeys(fx.raw);
  await press(win, By.css('[data-action-id="save"]'), 'Save', 60000);
  await (await win.find('po33-backup-item', 30000)).click();
  await press(win, By.css('[data-testid="po33-restore"]'), 'Restore');
  await win.find('po33-restore-dialog');
  return { span };
}

/**
 * Plays the restore while the output is recorded, runs `during()` while it plays; answers how it
 * ended (the dialog's data-state) and what the monitor heard: runs of digital silence and frames of sound.
 */
export async function playRestore(win, during = async () => {}) {
  // The dialog leaves the page while the erase confirm is open: its state is read afresh.
  const state = () => win.exec(() => document.querySelector('[data-testid="po33-restore-dialog"]')?.getAttribute('data-state') ?? null);
  const output = await recordOutput(win);
  await press(win, By.css('[data-testid="po33-play-backup"]'), 'Play Backup');
  await win.find('po33-erase-and-restore');
  // Presses in the confirm's first 600 ms are ignored.
  await sleep(900);
  await press(win, By.css('[data-testid="po33-erase-and-restore"]'), 'Erase and Restore');
  await win.until(async () => (await state()) === 'playing', 30000, 'the restore to play');
  await during();
  const ended = await win.until(async () => {
    const s = await state();
    return s === 'playing' || s === 'loading' ? null : s;
  }, 120000, 'the restore to end');
  await sleep(1000);
  const recorded = await output.stop();
  return { state: ended, gaps: silentRuns(recorded), span: soundSpan(recorded) };
}
