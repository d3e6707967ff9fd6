// When the splash shows its bar and when it leaves; all times are page times (ms since
// the page started), so a late first render continues what the static splash began.

export const FADE_MS = 200;

export interface BarState {
  modifier: '' | 'fnw-splash--bar' | 'fnw-splash--bar-resume';
  /** Negative delay that resumes the bar's fade where the static splash had got to. */
  resumeDelayMs: number | null;
}

export function barStateAt(pageTime: number, barAfterMs: number): BarState {
  const elapsed = pageTime - barAfterMs;
  if (elapsed >= FADE_MS) return { modifier: 'fnw-splash--bar', resumeDelayMs: null };
  if (elapsed >= 0) return { modifier: 'fnw-splash--bar-resume', resumeDelayMs: -Math.round(elapsed) };
  return { modifier: '', resumeDelayMs: null };
}

/** The page time at which the splash starts leaving once ready at `readyAt`. */
export function leaveTime(readyAt: number, minMs: number): number {
  return Math.max(readyAt, minMs);
}
