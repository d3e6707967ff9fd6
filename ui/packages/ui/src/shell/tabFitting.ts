// Which tabs the bar shows and how many fit, as pure functions of the destinations and
// of measured word widths, so the rules can be checked without a layout engine.
import { splitDestinations, type Destination } from './destinations';

export type AllToolsMode = 'always' | 'auto' | 'never';

/** Plain destinations that may be pinned: all of them unless a list of pinnable ids is given. */
export function pinnableDestinations(destinations: readonly Destination[], pinnableIds?: readonly string[]): Destination[] {
  const { plain } = splitDestinations(destinations);
  return pinnableIds ? plain.filter((d) => pinnableIds.includes(d.id)) : plain;
}

/**
 * Pins the bar can hold: 4 less the prominent destinations, and never more than the store
 * keeps or than there are destinations to pin, or Save could never be reached.
 */
export function maxPins(destinations: readonly Destination[], slotCount = 4, pinnableIds?: readonly string[]): number {
  const room = 4 - splitDestinations(destinations).prominent.length;
  return Math.max(0, Math.min(room, slotCount, pinnableDestinations(destinations, pinnableIds).length));
}

export function plainTabMode(destinations: readonly Destination[], allTools: AllToolsMode): boolean {
  return allTools === 'never' || (allTools === 'auto' && destinations.length <= 5);
}

/** Tabs before fitting: every destination in plain mode, else the pins around the prominent ones. */
export function visibleTabs(destinations: readonly Destination[], pinnedIds: readonly string[], plain: boolean, pinLimit = maxPins(destinations)): Destination[] {
  if (plain) return [...destinations];
  const { prominent, plain: rest } = splitDestinations(destinations);
  const byId = new Map(rest.map((d) => [d.id, d]));
  const pins: Destination[] = [];
  for (const id of pinnedIds) {
    const d = byId.get(id);
    if (d && !pins.includes(d) && pins.length < pinLimit) pins.push(d);
  }
  const head = Math.ceil(pins.length / 2);
  return [...pins.slice(0, head), ...prominent, ...pins.slice(head)];
}

/** The n tabs that survive: prominent first, then by priority, then by position; shown in list order. */
export function keepTabs(tabs: readonly Destination[], n: number, tabPriority: readonly string[] = []): Destination[] {
  const ranked: Destination[] = [];
  const add = (d: Destination | undefined) => { if (d && !ranked.includes(d)) ranked.push(d); };
  tabs.filter((t) => t.prominent).forEach(add);
  tabPriority.forEach((id) => add(tabs.find((t) => t.id === id)));
  tabs.forEach(add);
  const kept = new Set(ranked.slice(0, n));
  return tabs.filter((t) => kept.has(t));
}

export const tabWords = (d: Destination) => (d.shortLabel ?? d.label).split(/\s+/).filter(Boolean);

export interface FitInput {
  tabs: readonly Destination[];
  /** Bar's inner width, px. */
  width: number;
  /** Both side spacings of one tab, px. */
  tabSpacing: number;
  plain: boolean;
  allTools: AllToolsMode;
  tabPriority?: readonly string[];
  /** Width of one word in the tab label font, px. */
  measure: (word: string) => number;
  /** Words of the "All Tools" label. */
  allToolsWords?: readonly string[];
  fontSize?: number | null;
}

export type LabelFit = null | { size: number | null };

export interface FitResult {
  /** null: every visible tab fits. */
  count: number | null;
  labelFit: LabelFit;
}

export function fitTabs(input: FitInput): FitResult {
  const { tabs, width, tabSpacing, plain, allTools, measure } = input;
  if (!(width > 0) || (tabs.length <= 1 && allTools !== 'never')) return { count: null, labelFit: null };
  const widest = (list: readonly Destination[]) => Math.max(0, ...list.flatMap(tabWords).map(measure));
  if (allTools === 'never') {
    const per = width / tabs.length - 1;
    const w = widest(tabs);
    if (w <= per - tabSpacing) return { count: null, labelFit: null };
    if (w <= per - 4 || !input.fontSize) return { count: null, labelFit: { size: null } };
    return { count: null, labelFit: { size: Math.max(10, Math.floor(input.fontSize * (per - 4) / w * 10) / 10) } };
  }
  const allWords = input.allToolsWords ?? ['All', 'Tools'];
  for (let n = tabs.length; n >= 1; n--) {
    const kept = keepTabs(tabs, n, input.tabPriority);
    const dropped = n < tabs.length;
    const withAll = !plain || dropped;
    const slot = width / (kept.length + (withAll ? 1 : 0)) - tabSpacing;
    const words = [...kept.flatMap(tabWords), ...(withAll ? allWords : [])];
    if (words.every((w) => measure(w) <= slot - 1)) return { count: dropped ? n : null, labelFit: null };
    if (n === 1) return { count: 1, labelFit: null };
  }
  return { count: null, labelFit: null };
}

const NUMBER_WORDS = ['no', 'one', 'two', 'three', 'four'];
export const numberWord = (n: number) => NUMBER_WORDS[n] ?? String(n);

/** The editing note: how many shortcuts, and what always stays. */
export function editNote(max: number, prominentLabels: readonly string[]): string {
  const stays = prominentLabels.length ? `${prominentLabels.join(' and ')} and All Tools always stay` : 'All Tools always stays';
  return `Choose exactly ${numberWord(max)} shortcuts. Remove one to make room for another tool. ${stays} in the navigation.`;
}

export function saveReason(missing: number): string {
  return `Pin ${missing} more ${missing === 1 ? 'shortcut' : 'shortcuts'} to save.`;
}
