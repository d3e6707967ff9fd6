// Taking a backup through the window's microphone: the capture dialog's phases, a log of
// when each began (kept in the page, so the times are the page's own), and the sound played
// into the test microphone once the take listens.
import { writeFileSync } from 'node:fs';
import { pcm16Wav, RATE } from '../e2e/po33Mic.mjs';
import { SNAPSHOT_PATTERNS, renderHouseSnapshot } from '../support/transferAudio.mjs';

const DIALOG = '[data-testid="capture-dialog"]';

/** The capture dialog's phase now, or null with no dialog. */
export const phaseOf = (win) => win.exec((sel) => document.querySelector(sel)?.getAttribute('data-phase') ?? null, DIALOG);

/** Waits for one of `names`; a timeout names the phase and text the dialog stood at. */
export async function waitPhase(win, names, ms = 60000) {
  const want = [].concat(names);
  try {
    return await win.until(async () => {
      const p = await phaseOf(win);
      return want.includes(p) ? p : null;
    }, ms, `the capture dialog at ${want.join(' or ')}`);
  } catch (e) {
    const at = await win.exec((sel) => {
      const d = document.querySelector(sel);
      return d ? `${d.getAttribute('data-phase')}: ${d.textContent}` : 'no dialog';
    }, DIALOG).catch(() => '?');
    const page = await win.exec(() => document.body.innerText.slice(-1500)).catch(() => '?');
    e.message += `; the dialog was at ${at}; the page ends:\n${page}`;
    throw e;
  }
}

/** Keeps every phase change of the capture dialog with the page's clock in `__phaseLog`. */
export async function logPhases(win) {
  await win.exec((sel) => {
    if (window.__phaseLog) return;
    const log = (window.__phaseLog = []);
    let last = null;
    const look = () => {
      const p = document.querySelector(sel)?.getAttribute('data-phase') ?? null;
      if (p !== last) {
        last = p;
        log.push({ phase: p, at: performance.now() });
      }
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-phase'] });
  }, DIALOG);
}
export const phaseLog = (win) => win.exec(() => window.__phaseLog.slice());

/**
 * Scrolls the recording section into view and lets it settle: the page asks for the
 * microphone once when the input chooser comes into view, to learn the inputs' names, and
 * lays the section out again, so a press during that can land where a button was.
 */
export async function settleSection(win, mic, css) {
  await win.exec((sel) => document.querySelector(sel)?.scrollIntoView({ block: 'center' }), css);
  let opened = false;
  await win.until(() => {
    const n = mic.recordingStreams();
    if (n > 0) opened = true;
    return opened && n === 0;
  }, 5000, 'the inputs listed').catch(() => {});
  await new Promise((r) => setTimeout(r, 300));
}

/** Presses the element once it takes a click (the page may still be laying the section out). */
export async function press(win, by, what, ms = 15000) {
  await win.until(async () => {
    const [el] = await win.driver.findElements(by);
    if (!el || !(await el.isDisplayed()) || !(await el.isEnabled())) return false;
    await el.click();
    return true;
  }, ms, what);
}

/** A three-pattern PO-32 snapshot of the House Kit as transfer audio, rendered by the real binary. */
export function renderSnapshot() {
  return renderHouseSnapshot(SNAPSHOT_PATTERNS);
}

/** A 16-bit stereo WAV at 44.1 kHz of mono samples on both channels, scaled as a device's output is. */
export function monoTransferWav(path, samples, gain = 0.8) {
  const both = new Float32Array(samples.length * 2);
  for (let i = 0; i < samples.length; i++) both[2 * i] = both[2 * i + 1] = Math.max(-1, Math.min(1, samples[i] * gain));
  writeFileSync(path, pcm16Wav(both, RATE));
  return path;
}

/**
 * Records takes until the dialog is done (or `maxTakes` were asked for): `start` presses
 * Record, the WAV plays once the take listens, `again` presses the takes card's record
 * button, `anew` (when given) starts over after a take that could not be read, `armed`
 * runs while the take listens. Answers the phase it ended at, how many takes it made and
 * the phase each ended at.
 */
export async function recordTakes(win, mic, wav, { start, again, anew, armed, maxTakes = 3, endMs = 90000 }) {
  await start();
  // A press that lands while the section is still laid out again can miss; a user presses again.
  if (!(await waitPhase(win, ['leadin', 'armed', 'recording'], 8000).catch(() => null))) await start();
  const ends = [];
  for (let take = 1; ; take++) {
    // The device is played once the lead-in has let the input settle, as the dialog asks.
    await waitPhase(win, 'armed', 30000);
    await armed?.();
    await mic.play(wav);
    const end = await waitPhase(win, ['done', 'takes', 'failed'], endMs);
    ends.push(end);
    if (end === 'done' || take >= maxTakes || (end === 'failed' && !anew)) return { end, takes: take, ends };
    // A take that could not be read is recorded again from the start, as the dialog asks.
    await (end === 'takes' ? again() : anew());
  }
}
