import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createPromptBudget, elapsedSince, readBudget, DISMISS_SPACING_MS, CLOCK_SKEW_MS, LEASE_MS, SETTLE_MS, type PromptBudget, type PromptKind,
} from './promptBudget';

const NOW = 1_750_000_000_000;
const DAY = 86_400_000;

function budgetWith(stored: unknown) {
  const store = new Map<string, string>();
  if (stored !== undefined) store.set('kestrine_prompt_budget', typeof stored === 'string' ? stored : JSON.stringify(stored));
  const events: Array<[string, unknown]> = [];
  const budget = createPromptBudget({
    prefix: 'kestrine',
    read: (k) => store.get(k) ?? null,
    write: (k, t) => void store.set(k, t),
    report: (e, p) => void events.push([e, p]),
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  return { budget, store, events, saved: () => JSON.parse(store.get('kestrine_prompt_budget')!) };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe('the stored budget', () => {
  it.each<[string, unknown, unknown]>([
    ['missing', null, { sessions: 0, dismissedAt: {} }],
    ['not JSON', '{', { sessions: 0, dismissedAt: {} }],
    ['sessions rounded down', { sessions: 3.7 }, { sessions: 3, dismissedAt: {} }],
    ['sessions not above 0', { sessions: -2 }, { sessions: 0, dismissedAt: {} }],
    ['sessions as text', { sessions: '4' }, { sessions: 0, dismissedAt: {} }],
    ['unknown kinds and bad times dropped', { sessions: 2, dismissedAt: { rating: 5, survey: 9, update: 0, welcome: 'x' } }, { sessions: 2, dismissedAt: { rating: 5 } }],
  ])('%s', (_n, stored, expected) => {
    expect(readBudget(stored === null ? null : typeof stored === 'string' ? stored : JSON.stringify(stored))).toEqual(expected);
  });

  it.each<[string, number | undefined, number]>([
    ['absent is forever', undefined, Infinity],
    ['an hour ago', NOW - 3_600_000, 3_600_000],
    ['within the skew allowance counts as now', NOW + CLOCK_SKEW_MS, 0],
    ['beyond it (clock turned back) is forever', NOW + CLOCK_SKEW_MS + 1, Infinity],
  ])('elapsed: %s', (_n, at, expected) => {
    expect(elapsedSince(at, NOW)).toBe(expected);
  });

  it('counts this run once', () => {
    const { budget, saved } = budgetWith({ sessions: 4 });
    budget.startSession();
    budget.canShow('rating');
    expect(saved().sessions).toBe(5);
  });
});

describe('eligibility', () => {
  it.each<[string, unknown, PromptKind, boolean]>([
    ['first run: only welcome', { sessions: 0 }, 'rating', false],
    ['first run: welcome', { sessions: 0 }, 'welcome', true],
    ['second run', { sessions: 1 }, 'rating', true],
    ['dismissed 6 days ago', { sessions: 5, dismissedAt: { rating: NOW - 6 * DAY } }, 'rating', false],
    ['dismissed 7 days ago', { sessions: 5, dismissedAt: { rating: NOW - DISMISS_SPACING_MS } }, 'rating', true],
    ['dismissal more than 48 h in the future does not block', { sessions: 5, dismissedAt: { rating: NOW + 3 * DAY } }, 'rating', true],
    ['notices ignore dismissals', { sessions: 5, dismissedAt: { update: NOW - DAY } }, 'update', true],
  ])('%s', (_n, stored, kind, expected) => {
    expect(budgetWith(stored).budget.canShow(kind)).toBe(expected);
  });
});

async function flush() {
  await vi.advanceTimersByTimeAsync(0);
}

describe('arbitration', () => {
  let budget: PromptBudget;
  let events: Array<[string, unknown]>;
  let saved: () => { dismissedAt: Record<string, number> };
  beforeEach(() => {
    ({ budget, events, saved } = budgetWith({ sessions: 3 }));
  });

  it('requests made together compete by priority; the winner holds the slot', async () => {
    const update = budget.request('update', 'modal');
    const rating = budget.request('rating', 'modal');
    await flush();
    expect(await rating).toBe(true);
    expect(await update).toBe(false);
    expect(budget.canShow('update')).toBe(false);
  });

  it('one prompt per run; a dismissal stores its time and reports', async () => {
    const granted = budget.request('rating', 'modal');
    await flush();
    expect(await granted).toBe(true);
    budget.shown('rating');
    budget.shown('update');
    budget.dismissed('rating');
    expect(saved().dismissedAt.rating).toBe(NOW);
    expect(events).toEqual([
      ['prompt_shown', { type: 'rating', placement: 'modal' }],
      ['prompt_dismissed', { type: 'rating', placement: 'modal' }],
    ]);
    expect(await budget.request('welcome', 'modal')).toBe(false);
  });

  it('a click frees the slot without a dismissal time', async () => {
    const granted = budget.request('rating', 'modal');
    await flush();
    await granted;
    budget.shown('rating');
    budget.clicked('rating');
    expect(saved().dismissedAt).toEqual({});
    expect(events.map((e) => e[0])).toEqual(['prompt_shown', 'prompt_clicked']);
  });

  it('a request while busy waits for the last task and the settle time', async () => {
    const end = budget.beginTask();
    const end2 = budget.beginTask();
    let answer: boolean | null = null;
    void budget.request('rating', 'modal').then((a) => (answer = a));
    end();
    end();
    await vi.advanceTimersByTimeAsync(5000);
    expect(answer).toBeNull();
    end2();
    await vi.advanceTimersByTimeAsync(SETTLE_MS - 1);
    expect(answer).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toBe(true);
  });

  it('a task begun during the settle time keeps the budget busy', async () => {
    budget.beginTask()();
    await vi.advanceTimersByTimeAsync(SETTLE_MS / 2);
    const end = budget.beginTask();
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    expect(budget.isBusy()).toBe(true);
    end();
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    expect(budget.isBusy()).toBe(false);
  });

  it('tells its listeners when it turns busy and when the settle time after the last task ends', async () => {
    const seen: boolean[] = [];
    const off = budget.onBusyChange((b) => seen.push(b));
    const end = budget.beginTask();
    const end2 = budget.beginTask();
    end();
    end2();
    await vi.advanceTimersByTimeAsync(SETTLE_MS - 1);
    expect(seen).toEqual([true]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([true, false]);
    off();
    budget.beginTask();
    expect(seen).toEqual([true, false]);
  });

  it('cancel withdraws a waiting request', async () => {
    const end = budget.beginTask();
    const r = budget.request('rating', 'modal');
    budget.cancel('rating');
    expect(await r).toBe(false);
    end();
  });

  it('a prompt takes the slot from a notice after the lease; the notice is not dismissed', async () => {
    const notice = budget.request('update', 'modal');
    await flush();
    expect(await notice).toBe(true);
    budget.shown('update');
    let rating: boolean | null = null;
    void budget.request('rating', 'modal').then((a) => (rating = a));
    await vi.advanceTimersByTimeAsync(LEASE_MS - 1);
    expect(rating).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(rating).toBe(true);
    expect(events.map((e) => e[0])).toEqual(['prompt_shown']);
    expect(saved().dismissedAt).toEqual({});
  });

  it('a notice dismissed before the lease hands the slot over at once', async () => {
    const notice = budget.request('update', 'modal');
    await flush();
    await notice;
    budget.shown('update');
    const rating = budget.request('rating', 'modal');
    budget.dismissed('update');
    expect(await rating).toBe(true);
  });

  it('reports for another kind are ignored', async () => {
    const r = budget.request('rating', 'modal');
    await flush();
    await r;
    budget.dismissed('update');
    budget.release('welcome');
    expect(budget.canShow('update')).toBe(false);
  });
});
