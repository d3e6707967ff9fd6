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

const TAKING = ['leadin', 'armed', 'recording'];

/**
 * Starts a fresh take after one that lost sound: presses the first of `buttons` (locators)
 * that is shown and takes a click, again after each press (a close can ask to discard the
 * take first, Start Over leaves Record to press), until a take is under way.
 */
export async function startFresh(win, buttons, ms = 30000) {
  await win.until(async () => {
    if (TAKING.includes(await phaseOf(win))) return true;
    for (const by of buttons) {
      const [el] = await win.driver.findElements(by);
      if (el && (await el.isDisplayed().catch(() => false)) && (await el.isEnabled().catch(() => false))) {
        await el.click().catch(() => {});
        await new Promise((r) => setTimeout(r, 500));
        break;
      }
    }
    return false;
  }, ms, 'a fresh take to start');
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
 * Watches what the page's capture worklets hand to the page, take by take: the frames (the
 * engine's own count of what it heard, which runs at the sound's pace however busy the
 * machine is, where the wall clock does not), how far that count fell behind the clock, and
 * the sound itself: the frames from its first to its last sounding sample and the runs of
 * exact digital silence inside it. Wraps AudioWorkletNode, so it takes effect from the next take.
 */
export async function countCaptureFrames(win) {
  await win.exec((level, minRun) => {
    if (window.__captureFrames) return;
    const state = (window.__captureFrames = { frames: 0, lastTake: null });
    const Node = window.AudioWorkletNode;
    window.AudioWorkletNode = class extends Node {
      constructor(context, name, options) {
        super(context, name, options);
        if (!/capture/i.test(name)) return;
        // From the first block on, a capture that keeps up hands over as many frames as the
        // clock runs; the shortfall at its end is what the machine starved it of.
        const take = { frames: 0, since: null, rate: context.sampleRate, at: 0, first: -1, last: -1, zeros: 0, zeroRuns: 0 };
        state.lastTake = null;  // a take that ends without its last block has no measure
        state.current = take;
        const hear = (channels) => {
          const n = channels[0].length;
          for (let i = 0; i < n; i++, take.at++) {
            let peak = 0;
            for (const ch of channels) peak = Math.max(peak, Math.abs(ch[i]));
            if (peak === 0) {
              take.zeros++;
              continue;
            }
            if (take.first >= 0 && take.zeros >= minRun) take.zeroRuns++;
            take.zeros = 0;
            if (peak >= level) {
              if (take.first < 0) take.first = take.at;
              take.last = take.at;
            }
          }
        };
        // The page listens with onmessage, which starts the port; this listener hears the same.
        this.port.addEventListener('message', (e) => {
          const d = e.data;
          const channels = d instanceof Float32Array ? [d] : [d?.left, d?.right].filter((v) => v instanceof Float32Array);
          if (channels.length) {
            const frames = channels[0].length;
            state.frames += frames;
            hear(channels);
            if (take.since === null) take.since = performance.now();
            else take.frames += frames;
          } else if (d?.done && take.since !== null) {
            const due = ((performance.now() - take.since) / 1000) * take.rate;
            state.lastTake = {
              missingSecs: Math.max(0, due - take.frames) / take.rate,
              rate: take.rate,
              soundFrames: take.first < 0 ? 0 : take.last - take.first + 1,
              zeroRuns: take.zeroRuns,
              watch: d.starvation ?? null,
            };
          }
        });
      }
    };
  }, 10 ** -2.25, 128);
}
export const captureFrames = (win) => win.exec(() => window.__captureFrames?.frames ?? 0);
/** The frames the newest capture has handed to the page so far (-1 before there is one). */
export const takeFrames = (win) => win.exec(() => window.__captureFrames?.current?.at ?? -1);

const STARVED_TEXT = 'Your computer was too busy while recording';
// Whole takes often lag the clock by 50–70 ms (blocks lost outside the sound), and the
// window's capture reads its input half a second behind once it took its head start, so only
// a long lag counts here; loss inside the sound shows in its length.
const STARVED_SECS = 1.5;
// The capture resamples the microphone's rate to its own, so its sound may start or end a
// few frames off; a take that read nothing once was off by one whole block (128 frames, a
// repeated block), so the slack stays under half a block.
const SPAN_SLACK_SECS = 64 / 44100;

/**
 * How the take that just ended lost sound on the way, or null when it came through whole:
 * the page says its capture was starved, the capture's frame count fell behind the clock,
 * the sound the take holds is longer or shorter than the sound played (a starved stage
 * filled a gap with silence, or dropped or repeated blocks), or it holds runs of digital
 * silence the sound played has not. `fed` is what the microphone played (`mic.play`).
 */
export async function takeDamage(win, fed) {
  const { text, take } = await win.exec((sel) => ({
    text: document.querySelector(sel)?.textContent ?? '',
    take: window.__captureFrames?.lastTake ?? null,
  }), DIALOG);
  if (!take) return 'the capture never handed over its last block';
  if (text.includes(STARVED_TEXT)) return `the page told the take as starved (${JSON.stringify(take)})`;
  if (take.missingSecs > STARVED_SECS) return `the capture fell ${take.missingSecs.toFixed(2)} s behind the clock`;
  const want = (fed.soundFrames / fed.rate) * take.rate;
  const off = (take.soundFrames - want) / take.rate;
  if (Math.abs(off) > SPAN_SLACK_SECS) {
    return `the take's sound lasts ${(take.soundFrames / take.rate).toFixed(3)} s where ${(want / take.rate).toFixed(3)} s was played`;
  }
  if (take.zeroRuns > fed.zeroRuns) return `the take holds ${take.zeroRuns - fed.zeroRuns} run(s) of digital silence the sound played has not`;
  return null;
}
/** What the page's capture measured of the take that just ended (see `countCaptureFrames`). */
export const lastTake = (win) => win.exec(() => window.__captureFrames?.lastTake ?? null);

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
    if (!TAKING.includes(phase)) return waitPhase(win, names, decodeMs);
    // Before the sound starts the page's own armed timer ends a take that hears nothing.
    const now = await captureFrames(win);
    if (now !== frames || phase !== 'recording') {
      frames = now;
      movedAt = Date.now();
    } else if (Date.now() - movedAt > stallMs) {
      return waitPhase(win, names, 1);  // fails naming where the dialog stood
    }
    // Seldom: the page records in real time on the same cores.
    await new Promise((r) => setTimeout(r, 500));
  }
}

/**
 * Records takes until the dialog is done: `start` presses Record, the WAV plays once the take
 * listens, `again` starts the takes card's next take (the app's own after a partly read one,
 * or afresh where the card offers none), `anew` starts a fresh take (`startFresh`) after a
 * failed take that lost sound on the way, `armed` runs while the take listens. The log says
 * what each take lost; a take that holds the sound played whole and fails is the app's
 * answer to it and ends the takes. At most `maxTakes` in all. Answers the phase it ended at,
 * how many takes it made, the phase each ended at and how many lost sound on the way.
 */
export async function recordTakes(win, mic, wav, { start, again, anew, armed, maxTakes = 5 }) {
  await countCaptureFrames(win);
  mic.load(wav);
  await start();
  // A press that lands while the section is still laid out again can miss; a user presses again.
  if (!(await waitPhase(win, TAKING, 8000).catch(() => null))) await start();
  const ends = [];
  let starved = 0;
  for (let take = 1; ; take++) {
    // The device is played once the lead-in has let the input settle, as the dialog asks,
    // and once the take's stream is open on the test microphone: sound fed before that
    // would be lost to the take.
    await waitPhase(win, 'armed', 30000);
    await win.until(() => mic.recordingStreams() > 0, 30000, 'the take listening on the test microphone');
    // An open stream is not yet a listening engine: on a loaded machine the capture pipeline
    // can take seconds to deliver its first block, and sound played before that is lost.
    await win.until(async () => (await takeFrames(win)) > 0, 60000, 'the capture to hand the page its first blocks');
    await armed?.();
    const fed = await mic.play(wav);
    const end = await waitTakeEnd(win, ['done', 'takes', 'failed']);
    ends.push(end);
    const damage = await takeDamage(win, fed);
    if (damage) starved++;
    const { carried, ...played } = fed;
    console.log(`# take ${take} ended at ${end}: ${damage ? `it lost sound on the way (${damage})` : 'it holds the sound played whole'}`);
    console.log(`#   played ${JSON.stringify(played)}, the microphone carried ${JSON.stringify(carried)}, the page took ${JSON.stringify(await lastTake(win))}`);
    if (end !== 'done') console.log(`#   the dialog: ${(await win.exec((sel) => document.querySelector(sel)?.innerText ?? '', DIALOG)).replace(/\s+/g, ' ').slice(0, 400)}`);
    if (end === 'done' || take >= maxTakes || (!damage && end === 'failed') || (damage && !anew)) return { end, takes: take, ends, starved };
    console.log(`#   ${end === 'takes' ? 'the next take' : 'recorded again from the start'}`);
    // A partly read take is followed by the card's next take (the app joins takes, and a
    // damaged take's whole parts count); a failed one that lost sound starts afresh.
    await (end === 'takes' ? again() : anew());
  }
}
