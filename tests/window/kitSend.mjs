// A kit send in the window heard at the sound server: the dialog's reference (its exported WAV,
// decoded), then sends recorded at the output's monitor and judged against it.
import { By, recordOutput, sleep, until, xpathLiteral } from './harness.mjs';
import { decodeSamples } from './audio.mjs';
import { readWav, downloadsOf, waitForFile } from '../e2e/audioProbe.mjs';

/** Runs of exact digital silence (at least `minRun` frames) between sounding samples. */
export function silentRuns(samples, threshold = 10 ** -2.25, minRun = 128) {
  let runs = 0;
  let zeros = 0;
  let sounded = false;
  let pending = 0;
  for (let i = 0; i < samples.length; i++) {
    const x = samples[i];
    if (x === 0) {
      zeros++;
      continue;
    }
    if (sounded && zeros >= minRun) pending++;
    zeros = 0;
    if (Math.abs(x) >= threshold) {
      sounded = true;
      runs += pending;
      pending = 0;
    }
  }
  return runs;
}

/** Presses a button once it takes the press (the page may still be laying it out, or opening a dialog over it). */
export async function pressButton(win, name, { inDialog = false } = {}) {
  const xpath = `${inDialog ? '//*[@role="dialog"]' : ''}//button[normalize-space(.)=${xpathLiteral(name)}]`;
  await until(async () => {
    const [el] = await win.driver.findElements(By.xpath(xpath));
    if (!el) return false;
    await el.click();
    return true;
  }, 20000, `${name} to take the press`);
}

/** A decode is the whole send when it read to the end, every packet and the same sounds. */
export function wholeSend(decoded, reference) {
  return decoded.status === 200 && decoded.body.done && decoded.body.packetCount === reference.packetCount
    && JSON.stringify(decoded.body.patches) === JSON.stringify(reference.patches);
}

/** Opens the kit's send dialog on /transfer, exports its WAV and answers that file's decode. */
export async function openKitSend(win) {
  await win.go('/transfer');
  await win.find('transfer', 20000);
  await pressButton(win, 'Send to PO-32');
  const dialog = await win.find('send-dialog');
  const play = await win.button('Play Transfer');
  await until(async () => (await play.isEnabled()) && (await play.getAttribute('data-loading')) === null, 30000, 'the rendered transfer');
  await pressButton(win, 'Export WAV', { inDialog: true });
  await win.find('send-receipt', 30000);
  const file = await waitForFile(downloadsOf(win.profile), 'po32-kit.wav', 15000);
  const reference = await decodeSamples(win, readWav(file).samples);
  if (reference.status !== 200 || !reference.body.done) throw new Error(`the exported kit WAV did not decode: ${JSON.stringify(reference.body).slice(0, 300)}`);
  return { dialog, reference: reference.body };
}

/**
 * Plays the send once more (Play Transfer, else Play Again) while the output is recorded, runs
 * `during()` while it plays, and answers how the dialog ended, whether the recording holds the
 * whole send, and its runs of digital silence.
 */
export async function recordSend(win, dialog, reference, { during } = {}) {
  const output = await recordOutput(win);
  await pressButton(win, (await dialog.getAttribute('data-phase')) === 'ready' ? 'Play Transfer' : 'Play Again', { inDialog: true });
  await until(async () => (await dialog.getAttribute('data-phase')) === 'sending', 15000, 'the send to start');
  if (during) await during();
  const phase = await until(async () => {
    const p = await dialog.getAttribute('data-phase');
    return p === 'sending' ? null : p;
  }, 120000, 'the send to end');
  // What the sound server still held plays out before the recording stops.
  await sleep(1000);
  const recorded = await output.stop();
  const decoded = await decodeSamples(win, recorded);
  return { phase, whole: wholeSend(decoded, reference), gaps: silentRuns(recorded), packets: decoded.body?.packetCount ?? 0 };
}
