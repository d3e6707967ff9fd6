// Test audio for the PO-32 receive paths: transfer audio rendered by the real binary and
// written as a 16-bit mono WAV the way a microphone would hear it.
import { writeFileSync } from 'node:fs';
import { startKestrine } from '../ipc/harness.mjs';
import { wavHeader } from './wav.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';

export const RATE = 44100;

/**
 * 16-bit mono WAV at 44,100 Hz: `beforeSecs` of silence, the samples at 0.8 of full scale,
 * `afterSecs` of silence. Answers the frames from the first to the last sample at or above
 * `threshold` (0 when none is).
 */
export function writeMicWav(path, samples, beforeSecs, afterSecs, threshold = 10 ** -2.25) {
  const pad = (s) => Math.round(s * RATE);
  const n = pad(beforeSecs) + samples.length + pad(afterSecs);
  const bytes = Buffer.alloc(44 + n * 2);
  wavHeader(n * 2, RATE, 1).copy(bytes);
  let first = -1;
  let last = -1;
  for (let i = 0; i < samples.length; i++) {
    const v = Math.round(Math.max(-1, Math.min(1, samples[i] * 0.8)) * 32767);
    bytes.writeInt16LE(v, 44 + (pad(beforeSecs) + i) * 2);
    if (Math.abs(v / 32767) >= threshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  writeFileSync(path, bytes);
  return first < 0 ? 0 : last - first + 1;
}

/** Three short patterns, enough to show patterns and timing came through. */
export const SNAPSHOT_PATTERNS = [
  { patternNumber: 0, steps: [{ step: 0, instrument: 1, fillRate: 1, accent: true }, { step: 4, instrument: 3, fillRate: 1, accent: false }] },
  { patternNumber: 1, steps: [{ step: 8, instrument: 2, fillRate: 2, accent: false }] },
  { patternNumber: 2, steps: [{ step: 2, instrument: 5, fillRate: 1, accent: false }] },
];

/** Runs `render(client, kit)` against a real binary started for it (the UI's own client and kit modules). */
export async function renderWithBinary(render) {
  const k = await startKestrine();
  try {
    globalThis.__KESTRINE__ = { transport: 'loopback', invokeKey: k.key, ipcBase: `${k.base}ipc/` };
    const client = await importUiModule('po32/client/index.ts');
    const kit = await importUiModule('po32/kit/index.ts');
    return await render(client.po32Client, kit);
  } finally {
    delete globalThis.__KESTRINE__;
    await k.stop();
  }
}

/** A snapshot of the House Kit with `patterns` at `tempo`, rendered by the real binary. */
export function renderHouseSnapshot(patterns, tempo = 124) {
  return renderWithBinary((client, kit) => {
    const instruments = kit.houseKitSounds().map((s) => ({ instrument: s.instrument, left: s.left, right: s.right }));
    return client.renderSnapshot(instruments, patterns, tempo, 0, patterns.map((p) => p.patternNumber));
  });
}
