// Taking a backup through the window's microphone: the capture dialog's phases, a log of
// when each began (kept in the page, so the times are the page's own), and the sound played
// into the test microphone once the take listens.
import { writeFileSync } from 'node:fs';
import { pcm16Wav, RATE } from '../e2e/po33Mic.mjs';
import { startKestrine } from '../ipc/harness.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';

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

/** A three-pattern PO-32 snapshot of the House Kit as transfer audio, rendered by the real binary. */
export async function renderSnapshot() {
  const k = await startKestrine();
  try {
    globalThis.__KESTRINE__ = { transport: 'loopback', invokeKey: k.key, ipcBase: `${k.base}ipc/` };
    const client = await importUiModule('po32/client/index.ts');
    const kit = await importUiModule('po32/kit/index.ts');
    const instruments = kit.houseKitSounds().map((s) => ({ instrument: s.instrument, left: s.left, right: s.right }));
    const patterns = [
      { patternNumber: 0, steps: [{ step: 0, instrument: 1, fillRate: 1, accent: true }, { step: 4, instrument: 3, fillRate: 1, accent: false }] },
      { patternNumber: 1, steps: [{ step: 8, instrument: 2, fillRate: 2, accent: false }] },
      { patternNumber: 2, steps: [{ step: 2, instrument: 5, fillRate: 1, accent: false }] },
    ];
    return await client.po32Client.renderSnapshot(instruments, patterns, 124, 0, [0, 1, 2]);
  } finally {
    delete globalThis.__KESTRINE__;
    await k.stop();
  }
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
 * button. Answers the phase it ended at and how many takes it made.
 */
export async function recordTakes(win, mic, wav, { start, again, maxTakes = 3, endMs = 90000 }) {
  await start();
  for (let take = 1; ; take++) {
    // The device is played once the lead-in has let the input settle, as the dialog asks.
    await waitPhase(win, 'armed', 30000);
    await mic.play(wav);
    const end = await waitPhase(win, ['done', 'takes', 'failed'], endMs);
    if (end !== 'takes' || take >= maxTakes) return { end, takes: take };
    await again();
  }
}
