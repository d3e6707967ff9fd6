// Tempo rules and how to set the PO-32's tempo by hand.

/** Whole BPM 60..240, or null when the value is not a finite number (callers use 120 then). */
export function clampTempo(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return Math.min(240, Math.max(60, Math.floor(value + 0.5)));
}

const PRESET_NAMES: Record<number, string> = { 80: 'HIP HOP', 120: 'DISCO', 140: 'TENCHO' };

export function tempoHint(bpm: number): string {
  const name = PRESET_NAMES[bpm];
  return name ? `Press bpm until your PO-32 shows ${name} (${bpm})` : `Hold bpm and turn B to ${bpm} BPM`;
}
