// The Studio's pattern record: 4 lanes of 16 cells; a lane sounds one instrument per step.

export interface StepCell {
  /** 0 = empty, else 1..16 and of this lane. */
  instrument: number;
  /** Hits per step, 1..15. */
  fill: number;
  /** null follows the morph fader. */
  morph: number | null;
  /** Up to 3 other instruments of the lane waiting under the one that plays, oldest first. */
  stack?: number[];
}

export interface Pattern {
  lanes: StepCell[][];
  accents: boolean[];
  /** Whole BPM 60..240; absent = the global tempo. */
  tempo?: number;
}

export const LANES = 4;
export const STEPS = 16;

export function laneOf(instrument: number): number {
  return (instrument - 1) % LANES;
}

export function emptyCell(): StepCell {
  return { instrument: 0, fill: 1, morph: null };
}

export function emptyPattern(): Pattern {
  return {
    lanes: Array.from({ length: LANES }, () => Array.from({ length: STEPS }, emptyCell)),
    accents: Array.from({ length: STEPS }, () => false),
  };
}
