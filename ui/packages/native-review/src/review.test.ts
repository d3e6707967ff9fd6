import { describe, expect, it, vi } from 'vitest';
import type { TextStore } from '@kestrine/ui';
import { createReviewPrompt, ReviewScheduler, DAY_MS } from './reviewScheduler';

const NOW = 1_750_000_000_000;
const k = (n: string) => `fenwright-review.${n}`;

function memory(values: Record<string, string> = {}, failing = new Set<string>()): TextStore & { values: Map<string, string> } {
  const map = new Map(Object.entries(values).map(([n, v]) => [k(n), v]));
  return {
    values: map,
    get: async (key) => map.get(key) ?? null,
    set: async (key, v) => {
      if (failing.has(key)) throw new Error('disk');
      map.set(key, v);
    },
  };
}

function scheduler(values: Record<string, string>, opts: { ask?: boolean; failing?: Set<string> } = {}) {
  const store = memory(values, opts.failing);
  const ask = vi.fn(async () => opts.ask ?? true);
  const s = new ReviewScheduler({ store, version: '1.4.2', now: () => NOW, ask });
  return { s, store, ask };
}

// A second run of this version, first launch 4 days back, two successes so far.
const ready = { launchCount: '1', lastLaunchVersion: '1.4.2', firstLaunchAt: String(NOW - 4 * DAY_MS), successCount: '2' };

describe('review rules', () => {
  it.each<[string, Record<string, string>, boolean]>([
    ['the third success in the second run asks', ready, true],
    ['two successes are not enough', { ...ready, successCount: '1' }, false],
    ['the first launch', { ...ready, launchCount: '0' }, false],
    ['the first run of a new version', { ...ready, lastLaunchVersion: '1.4.1' }, false],
    ['first launch under 3 days back', { ...ready, firstLaunchAt: String(NOW - 2 * DAY_MS) }, false],
    ['first launch in the future', { ...ready, firstLaunchAt: String(NOW + DAY_MS) }, false],
    ['already asked in this version', { ...ready, lastPromptedVersion: '1.4.2' }, false],
    ['asked in another version 89 days ago', { ...ready, lastPromptedVersion: '1.4.1', lastPromptedAt: String(NOW - 89 * DAY_MS) }, false],
    ['asked in another version 90 days ago', { ...ready, lastPromptedVersion: '1.4.1', lastPromptedAt: String(NOW - 90 * DAY_MS) }, true],
    ['malformed counters read as zero', { ...ready, successCount: 'lots', launchCount: '-3' }, false],
    ['a malformed prompt time counts as absent', { ...ready, lastPromptedAt: 'soon' }, true],
  ])('%s', async (_n, values, asks) => {
    const { s, ask, store } = scheduler(values);
    await s.recordLaunch();
    expect(await s.maybeRequestReview('export')).toBe(asks);
    expect(ask).toHaveBeenCalledTimes(asks ? 1 : 0);
    if (asks) {
      expect(store.values.get(k('lastPromptedVersion'))).toBe('1.4.2');
      expect(store.values.get(k('lastPromptedAt'))).toBe(String(NOW));
    }
  });

  it('counts every success, asks at most once a run', async () => {
    const { s, store } = scheduler(ready);
    expect(await s.maybeRequestReview('export')).toBe(true);
    expect(await s.maybeRequestReview('export')).toBe(false);
    expect(store.values.get(k('successCount'))).toBe('4');
  });

  it('a refused slot is not asking: nothing is written', async () => {
    const { s, store } = scheduler(ready, { ask: false });
    expect(await s.maybeRequestReview('export')).toBe(false);
    expect(store.values.has(k('lastPromptedAt'))).toBe(false);
  });

  it('a failed launch record blocks asking in this run', async () => {
    const { s } = scheduler(ready, { failing: new Set([k('launchCount')]) });
    await expect(s.recordLaunch()).rejects.toThrow('disk');
    expect(await s.maybeRequestReview('export')).toBe(false);
  });

  it('the launch record writes the first launch once and the version', async () => {
    const { s, store } = scheduler({});
    expect(await s.recordLaunch()).toEqual({ launchCount: 1, firstOfVersion: true });
    expect(await s.recordLaunch()).toEqual({ launchCount: 1, firstOfVersion: true });
    expect(store.values.get(k('firstLaunchAt'))).toBe(String(NOW));
    expect(store.values.get(k('lastLaunchVersion'))).toBe('1.4.2');
  });
});

describe('reviewPrompt', () => {
  it('does nothing outside the shell; chains requests; warns when the scheduler cannot be built', async () => {
    const outside = createReviewPrompt({ inShell: () => false, makeScheduler: () => { throw new Error('never'); } });
    outside.init();
    expect(await outside.requestAfterSuccess('export')).toBe(false);

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const broken = createReviewPrompt({ inShell: () => true, makeScheduler: () => { throw new Error('no store'); } });
    broken.init();
    expect(warn).toHaveBeenCalledWith('review prompt unavailable:', expect.any(Error));
    warn.mockRestore();

    const { s } = scheduler(ready);
    const p = createReviewPrompt({ inShell: () => true, makeScheduler: () => s });
    p.init();
    const first = p.requestAfterSuccess('export');
    const second = p.requestAfterSuccess('export');
    expect(await first).toBe(true);
    expect(await second).toBe(false);
    expect(await p.askedThisSession()).toBe(true);
  });
});
