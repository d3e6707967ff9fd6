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
 * Counts the frames the page's capture worklets hand to the page: the engine's own count
 * of what it heard, which runs at the sound's pace however busy the machine is, where the
 * wall clock does not. Wraps AudioWorkletNode, so it takes effect from the next take.
 */
export async function countCaptureFrames(win) {
  await win.exec(() => {
    if (window.__captureFrames) return;
    const state = (window.__captureFrames = { frames: 0, lastTake: null });
    const Node = window.AudioWorkletNode;
    window.AudioWorkletNode = class extends Node {
      constructor(context, name, options) {
        super(context, name, options);
        if (!/capture/i.test(name)) return;
        // From the first block on, a capture that keeps up hands over as many frames as the
        // clock runs; the shortfall at its end is what the machine starved it of.
        const take = { frames: 0, since: null, rate: context.sampleRate };
        state.lastTake = null;  // a take that ends without its last block has no measure
        // The page listens with onmessage, which starts the port; this listener hears the same.
        this.port.addEventListener('message', (e) => {
          const d = e.data;
          const block = d instanceof Float32Array ? d : Object.values(d ?? {}).find((v) => v instanceof Float32Array);
          if (block) {
            state.frames += block.length;
            if (take.since === null) take.since = performance.now();
            else take.frames += block.length;
          } else if (d?.done && take.since !== null) {
            const due = ((performance.now() - take.since) / 1000) * take.rate;
            state.lastTake = { missingSecs: Math.max(0, due - take.frames) / take.rate };
          }
        });
      }
    };
  });
}
export const captureFrames = (win) => win.exec(() => window.__captureFrames?.frames ?? 0);

const STARVED_TEXT = 'Your computer was too busy while recording';
const STARVED_SECS = 1;

/**
 * Whether the take that just ended was starved: the page says so when the capture lost
 * blocks because the machine was too busy, and the capture's frame count falls behind the
 * clock. Such a take is the only one recorded again;
 * any other outcome is the app's answer to the sound the test played.
 */
export async function starvedTake(win) {
  const { text, take } = await win.exec((sel) => ({
    text: document.querySelector(sel)?.textContent ?? '',
    take: window.__captureFrames?.lastTake ?? null,
  }), DIALOG);
  // The page's own word, else frames the clock says are missing: a block (0.37 s) is the
  // jitter of their arrival, more than a second is a starved capture.
  return text.includes(STARVED_TEXT) || (take?.missingSecs ?? 0) > STARVED_SECS;
}

/**
 * Waits for the take to end at one of `names`. While the take records, it waits as long as
 * the capture's frame count keeps rising (a loaded machine delivers the sound late, not
 * never) and fails when it stands still for `stallMs`; once the take has been handed over,
 * it waits `decodeMs` for the outcome. No wall-clock budget covers the recording itself.
 */
async function waitTakeEnd(win, names, { stallMs = 30000, decodeMs = 120000 } = {}) {
  let frames = await captureFrames(win);
  let movedAt = Date.now();
  for (;;) {
    const phase = await phaseOf(win);
    if (names.includes(phase)) return phase;
    if (!['leadin', 'armed', 'recording'].includes(phase)) return waitPhase(win, names, decodeMs);
    // Before the sound starts the page's own armed timer ends a take that hears nothing.
    const now = await captureFrames(win);
    if (now !== frames || phase !== 'recording') {
      frames = now;
      movedAt = Date.now();
    } else if (Date.now() - movedAt > stallMs) {
      return waitPhase(win, names, 1);  // fails naming where the dialog stood
    }
    await new Promise((r) => setTimeout(r, 200));
  }
}

/**
 * Records takes until the dialog is done (or `maxTakes` were asked for): `start` presses
 * Record, the WAV plays once the take listens, `again` presses the takes card's record
 * button, `anew` (when given) starts over after a take the machine starved, `armed` runs
 * while the take listens. Answers the phase it ended at, how many takes it made, the phase
 * each ended at and how many were starved and recorded again.
 */
export async function recordTakes(win, mic, wav, { start, again, anew, armed, maxTakes = 3 }) {
  await countCaptureFrames(win);
  await start();
  // A press that lands while the section is still laid out again can miss; a user presses again.
  if (!(await waitPhase(win, ['leadin', 'armed', 'recording'], 8000).catch(() => null))) await start();
  const ends = [];
  let starved = 0;
  for (let take = 1; ; take++) {
    // The device is played once the lead-in has let the input settle, as the dialog asks,
    // and once the take's stream is open on the test microphone: sound fed before that
    // would be lost to the take.
    await waitPhase(win, 'armed', 30000);
    await win.until(() => mic.recordingStreams() > 0, 30000, 'the take listening on the test microphone');
    await armed?.();
    await mic.play(wav);
    const end = await waitTakeEnd(win, ['done', 'takes', 'failed']);
    ends.push(end);
    const retry = end !== 'done' && (await starvedTake(win));
    if (end !== 'done') {
      // WebKitGTK fills a starved input with silence, so a starved take is not always told
      // apart: an unread take is recorded again, as a user would, and the log says which.
      const missing = await win.exec(() => window.__captureFrames?.lastTake?.missingSecs ?? null);
      console.log(`# take ${take} ended at ${end}; the capture fell ${missing?.toFixed(2) ?? '?'} s behind the clock${
        retry ? ': starved by a busy machine' : ': not told as starved'}; recording it again`);
    }
    if (retry) starved++;
    if (end === 'done' || take >= maxTakes || (end === 'failed' && !anew)) return { end, takes: take, ends, starved };
    // A starved take is recorded again from the start; a partly read one is followed by another take.
    await (end === 'takes' ? again() : anew());
  }
}
