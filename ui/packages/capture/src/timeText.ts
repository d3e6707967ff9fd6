// Times as the capture texts show them.
import { plural } from '@kestrine/ui';

/** round() with halves up. */
const round = (x: number) => Math.floor(x + 0.5);

/** Minutes, a colon and two-digit seconds: 0:07, 1:05. */
export function minSec(seconds: number): string {
  const s = Math.max(0, round(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** Whole seconds in words: "5 seconds", "1 minute", "1 minute 5 seconds". */
export function durationWords(seconds: number): string {
  const s = Math.max(0, round(Number.isFinite(seconds) ? seconds : 0));
  if (s < 60) return plural(s, 'second');
  const m = Math.floor(s / 60);
  const rest = s % 60;
  return rest === 0 ? plural(m, 'minute') : `${plural(m, 'minute')} ${plural(rest, 'second')}`;
}
