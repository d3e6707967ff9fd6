// The Studio's pattern, chain and saving texts and decisions, apart from the screen.
import { laneOf, type Pattern } from '../kit';
import { two } from './faceplateModel';

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Pattern 3, 14 Dec 2026", "Kit 14 Dec 2026": a comma only after a name that ends in a digit. */
export function datedName(name: string, date: Date): string {
  const day = `${date.getDate()} ${MONTHS[date.getMonth()]} ${date.getFullYear()}`;
  return /\d$/.test(name) ? `${name}, ${day}` : `${name} ${day}`;
}

export type SaveKind = 'sound' | 'kit' | 'pattern' | 'backup';

export function saveMenuLabel(kind: SaveKind, n: number, soundName = ''): string {
  switch (kind) {
    case 'sound':
      return soundName ? `Sound ${n}: ${soundName}` : `Sound ${n}`;
    case 'kit':
      return 'Kit (all 16 sounds)';
    case 'pattern':
      return `Pattern ${n}`;
    case 'backup':
      return 'Backup (sounds, patterns and timing)';
  }
}

export function saveDefaultName(kind: SaveKind, n: number, soundName: string, date: Date): string {
  switch (kind) {
    case 'sound':
      return soundName || `Sound ${n}`;
    case 'kit':
      return datedName('Kit', date);
    case 'pattern':
      return datedName(`Pattern ${n}`, date);
    case 'backup':
      return datedName('Backup', date);
  }
}

export type DuplicatePlan =
  | { kind: 'direct'; target: number }
  | { kind: 'ask'; title: string; lines: string[]; copyTo: number | null; overwrite: number | null };

/** Duplicate goes straight into an empty next pattern; otherwise the user picks. */
export function duplicatePlan(current: number, empty: (n: number) => boolean): DuplicatePlan {
  const next = current < 16 ? current + 1 : null;
  if (next !== null && empty(next)) return { kind: 'direct', target: next };
  let e: number | null = null;
  for (let k = 1; k < 16; k++) {
    const n = ((current - 1 + k) % 16) + 1;
    if (empty(n)) {
      e = n;
      break;
    }
  }
  return {
    kind: 'ask',
    title: `Duplicate Pattern ${current}`,
    lines: [
      next !== null ? `Pattern ${next} already has steps.` : 'This is the last pattern.',
      e !== null ? `Pattern ${e} is empty.` : 'There is no empty pattern.',
    ],
    copyTo: e,
    overwrite: next,
  };
}

export type CellState = 'plays' | 'waits' | 'empty';

/** Each lane's four sounds with their 16 cells. */
export function patternLanes(p: Pattern): { lane: number; heading: string; sounds: { sound: number; cells: CellState[] }[] }[] {
  return [0, 1, 2, 3].map((l) => {
    const sounds = [l + 1, l + 5, l + 9, l + 13];
    return {
      lane: l + 1,
      heading: `Lane ${l + 1} · sounds ${sounds.join(', ')}`,
      sounds: sounds.map((sound) => ({
        sound,
        cells: p.lanes[laneOf(sound)].map((c): CellState => (c.instrument === sound ? 'plays' : c.stack?.includes(sound) ? 'waits' : 'empty')),
      })),
    };
  });
}

/** "Empty" or "{k} of 16 steps used · {n} sounds", and "Playing now". */
export function patternSheetLine(p: Pattern, playing: boolean): string {
  const used = new Set<number>();
  const sounds = new Set<number>();
  for (const lane of p.lanes) {
    lane.forEach((c, s) => {
      if (c.instrument !== 0) {
        used.add(s);
        sounds.add(c.instrument);
      }
    });
  }
  const parts = used.size === 0 ? ['Empty'] : [`${used.size} of 16 steps used`, sounds.size === 1 ? '1 sound' : `${sounds.size} sounds`];
  if (playing) parts.push('Playing now');
  return parts.join(' · ');
}

export function patternTitle(n: number, style: string | null): string {
  return style ? `Pattern ${two(n)} · ${style}` : `Pattern ${two(n)}`;
}

export function stripHint(verb: string, chainLength: number): string {
  return chainLength >= 16
    ? `The chain is full (16). ${verb} a pattern to preview it.`
    : `Each pattern shows its 4 lanes, top to bottom. ${verb} a pattern to preview it, or + to add it to the end of the chain.`;
}

export const chainAddedText = (n: number, count: number): string => `Added Pattern ${n}. ${count} in the chain.`;
export const chainFullText = (max = 16): string => `The chain holds ${max} patterns.`;

/** Where a dragged chain entry lands, from the pointer's x over the entries' centres. */
export function chainDropIndex(centres: readonly number[], x: number, from: number): number {
  let to = 0;
  for (let i = 0; i < centres.length; i++) if (i !== from && x > centres[i]) to++;
  return to;
}
