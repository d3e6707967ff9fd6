import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appCatalogue, catalogueLink, listedProducts, productForUrl } from './catalogue';
import { createCrossSellSchedule, localDay, readUseDays, CARD_AFTER_MS } from './schedule';
import { createOpenGuard, guardedOpen } from './openGuard';
import { linkFailureText } from './links';
import type { TextStore } from './textStore';

const SITE = 'https://fenwright.test';
const catalogue = appCatalogue(SITE);
const [tamsworth, ledgerline, kestrine] = catalogue;

describe('links', () => {
  it.each<[string, string | null]>([
    ['site', `${SITE}/tamsworth/?utm_source=po-app&utm_medium=about&utm_campaign=more-from-fnw&utm_content=tw`],
    ['app-store', tamsworth.stores['app-store']!],
    ['play', tamsworth.stores.play!],
  ])('%s', (channel, expected) => {
    expect(catalogueLink(tamsworth, kestrine, channel as 'site', 'about')).toBe(expected);
  });

  it('a product without a store address has no store link; one not launched has none at all', () => {
    expect(catalogueLink(ledgerline, kestrine, 'play')).toBeNull();
    expect(catalogueLink({ ...tamsworth, launched: false }, kestrine, 'site')).toBeNull();
    expect(catalogueLink(ledgerline, kestrine, 'site', 'cross_sell_30d')).toContain('utm_medium=cross_sell_30d');
  });

  it.each<[string, 'site' | 'play' | 'app-store', 'about' | 'cross_sell_30d', string[]]>([
    ['site lists both others, never the current product', 'site', 'about', ['tamsworth', 'ledgerline']],
    ['a store lists only products in it', 'app-store', 'about', ['tamsworth']],
    ['the card lists nothing on play', 'play', 'cross_sell_30d', []],
  ])('%s', (_n, channel, placement, ids) => {
    expect(listedProducts('kestrine', channel, placement, catalogue).map((l) => l.product.id)).toEqual(ids);
  });

  it('finds the product an address leads to', () => {
    expect(productForUrl(catalogueLink(ledgerline, kestrine, 'site')!, catalogue)?.short).toBe('ll');
    expect(productForUrl(tamsworth.stores.play!, catalogue)?.id).toBe('tamsworth');
    expect(productForUrl('https://elsewhere.test/', catalogue)).toBeNull();
  });

  it.each<[string, string]>([
    ['mailto:support@fenwright.studio', "Your email app didn't open. Please try again."],
    ['https://fenwright.com/docs/', "The page at fenwright.com didn't open. Please try again."],
    ['somewhere', "Somewhere didn't open. Please try again."],
  ])('link failure for %s', (url, text) => {
    expect(linkFailureText(url)).toBe(text);
  });
});

function memory(values: Record<string, string> = {}, failing = new Set<string>()): TextStore & { values: Map<string, string> } {
  const map = new Map(Object.entries(values).map(([n, v]) => [`fenwright-cross-sell.${n}`, v]));
  return {
    values: map,
    get: async (key) => map.get(key) ?? null,
    set: async (key, v) => {
      if (failing.has(key.split('.')[1])) throw new Error('disk');
      map.set(key, v);
    },
  };
}

describe('the card schedule', () => {
  let now = new Date(2025, 2, 7, 12, 0).getTime();
  const make = (values: Record<string, string>, opts: { source?: number | null; failing?: Set<string> } = {}) => {
    const store = memory(values, opts.failing);
    const schedule = createCrossSellSchedule({ store, version: '1.4.2', now: () => now, firstLaunchSource: async () => opts.source ?? null });
    return { store, schedule };
  };
  const dueValues = { lastLaunchVersion: '1.4.2', firstLaunchAt: String(now - CARD_AFTER_MS), useDays: '4@2025-3-6', successCount: '1' };
  beforeEach(() => {
    now = new Date(2025, 2, 7, 12, 0).getTime();
  });

  it.each<[string, Record<string, string>, boolean]>([
    ['30 days, 5 use days with today, a success: due', dueValues, true],
    ['the first run of a version is never due', { ...dueValues, lastLaunchVersion: '1.4.1' }, false],
    ['a day short of 30', { ...dueValues, firstLaunchAt: String(now - CARD_AFTER_MS + 86_400_000) }, false],
    ['today already counted: 4 use days', { ...dueValues, useDays: '4@2025-3-7' }, false],
    ['no success yet', { ...dueValues, successCount: '0' }, false],
    ['shown in an earlier run', { ...dueValues, shownAt: '5' }, false],
    ['dismissed in an earlier run', { ...dueValues, dismissedAt: '5' }, false],
  ])('%s', async (_n, values, due) => {
    const { schedule } = make(values);
    await schedule.recordLaunch();
    expect(await schedule.isDue()).toBe(due);
  });

  it('is not due before a launch is recorded in this run', async () => {
    expect(await make(dueValues).schedule.isDue()).toBe(false);
  });

  it('counts a use day per local calendar day: just before and just after midnight are two', async () => {
    now = new Date(2025, 2, 7, 23, 59).getTime();
    const { schedule, store } = make({ lastLaunchVersion: '1.4.2' });
    await schedule.recordLaunch();
    await schedule.recordSuccess();
    expect(store.values.get('fenwright-cross-sell.useDays')).toBe('1@2025-3-7');
    now = new Date(2025, 2, 8, 0, 1).getTime();
    await schedule.recordSuccess();
    expect(store.values.get('fenwright-cross-sell.useDays')).toBe('2@2025-3-8');
    expect(store.values.get('fenwright-cross-sell.successCount')).toBe('2');
  });

  it.each<[string, number | null, (n: number) => number]>([
    ['takes over the review prompt\'s earlier first launch', 1_700_000_000_000, () => 1_700_000_000_000],
    ['a first launch in the future is not taken', Number.MAX_SAFE_INTEGER, (n) => n],
    ['no source: now', null, (n) => n],
  ])('%s', async (_n, source, expected) => {
    const { schedule, store } = make({}, { source });
    await schedule.recordLaunch();
    expect(store.values.get('fenwright-cross-sell.firstLaunchAt')).toBe(String(expected(now)));
  });

  it('marks shown once, stays shown for the run, and a dismissal is written', async () => {
    const { schedule, store } = make(dueValues);
    await schedule.recordLaunch();
    const [a, b] = await Promise.all([schedule.markShown(), schedule.markShown()]);
    expect([a, b]).toEqual([true, true]);
    expect(schedule.sessionState()).toBe('shown');
    expect(await schedule.isDue()).toBe(false);
    await schedule.dismiss();
    expect(schedule.sessionState()).toBe('dismissed');
    expect(await schedule.markShown()).toBe(false);
    expect(store.values.get('fenwright-cross-sell.dismissedAt')).toBe(String(now));
  });

  it('a failed shownAt write hides the card for the rest of the run', async () => {
    const { schedule } = make(dueValues, { failing: new Set(['shownAt']) });
    await schedule.recordLaunch();
    expect(await schedule.markShown()).toBe(false);
    expect(await schedule.isDue()).toBe(false);
  });

  it('a failed launch record makes the run the first of its version', async () => {
    const { schedule } = make({ ...dueValues, lastLaunchVersion: '1.4.1' }, { failing: new Set(['lastLaunchVersion']) });
    await schedule.recordLaunch();
    expect(await schedule.isDue()).toBe(false);
  });

  it('reads use days with and without a last day; writes local dates without leading zeros', () => {
    expect(readUseDays('7')).toEqual({ count: 7, last: null });
    expect(readUseDays('x@2025-1-2')).toEqual({ count: 0, last: '2025-1-2' });
    expect(localDay(new Date(2025, 0, 5, 10).getTime())).toBe('2025-1-5');
  });
});

describe('the open guard', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('two quick clicks open once; it clears 500 ms after the click once settled', async () => {
    const guard = createOpenGuard();
    const open = vi.fn(async () => {});
    expect(guardedOpen(guard, 'u', 'p', open, () => {})).toBe(true);
    expect(guardedOpen(guard, 'u', 'p', open, () => {})).toBe(false);
    await vi.advanceTimersByTimeAsync(499);
    expect(guard.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(guard.busy).toBe(false);
    expect(open).toHaveBeenCalledTimes(1);
  });

  it('an open that never settles clears after 10 s; a failing one reports and clears', async () => {
    const guard = createOpenGuard();
    guardedOpen(guard, 'u', 'p', () => new Promise(() => {}), () => {});
    await vi.advanceTimersByTimeAsync(9_999);
    expect(guard.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(guard.busy).toBe(false);

    const errors: unknown[] = [];
    guardedOpen(guard, 'mailto:x', 'p', () => { throw new Error('no app'); }, (url, e) => errors.push([url, (e as Error).message]));
    await vi.advanceTimersByTimeAsync(500);
    expect(errors).toEqual([['mailto:x', 'no app']]);
    expect(guard.busy).toBe(false);
  });

  it('going away clears it', () => {
    const guard = createOpenGuard();
    guardedOpen(guard, 'u', 'p', () => new Promise(() => {}), () => {});
    guard.dispose();
    expect(guard.busy).toBe(false);
  });
});
