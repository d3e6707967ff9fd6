// When the "Use Other Gear Too?" card is due: a month after the first launch, on five
// days of use, after a success, never in the first run of a version, and only once.
import { isDesktopShell, Listeners } from '@kestrine/native';
import { APP_VERSION } from '@kestrine/analytics';
import { nativeTextStore, readCount, readTime, webTextStore, type TextStore } from './textStore';

export const CROSS_SELL_FILE = 'cross-sell.dat';
export const CARD_AFTER_MS = 2_592_000_000;
export const MIN_USE_DAYS = 5;
export const MIN_SUCCESSES = 1;
const key = (name: string) => `fenwright-cross-sell.${name}`;

export type CardState = 'none' | 'shown' | 'dismissed';

export interface CrossSellSchedule {
  recordLaunch(): Promise<void>;
  recordSuccess(): Promise<void>;
  isDue(): Promise<boolean>;
  markShown(): Promise<boolean>;
  dismiss(): Promise<void>;
  sessionState(): CardState;
  subscribe(listener: () => void): () => void;
}

export interface CrossSellScheduleDeps {
  store: TextStore;
  version: string;
  now(): number;
  /** The review prompt's first launch, when it has one. */
  firstLaunchSource(): Promise<number | null>;
}

/** A local calendar day as the schedule writes it: year-month-day without leading zeros. */
export function localDay(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
}

export function readUseDays(text: string | null): { count: number; last: string | null } {
  if (text === null) return { count: 0, last: null };
  const at = text.indexOf('@');
  if (at < 0) return { count: readCount(text), last: null };
  return { count: readCount(text.slice(0, at)), last: text.slice(at + 1) };
}

export function createCrossSellSchedule(deps: CrossSellScheduleDeps): CrossSellSchedule {
  const { store, version, now } = deps;
  let chain: Promise<unknown> = Promise.resolve();
  let launched: Promise<void> | null = null;
  let firstOfVersion = false;
  let state: CardState = 'none';
  let markFailed = false;
  let marking: Promise<boolean> | null = null;
  // A listener's failure is its own.
  const listeners = new Listeners(() => {});

  const notify = () => {
    listeners.notify();
  };
  // One read or write sequence at a time, in call order; every change notifies when it ends
  // (asking whether the card is due does not, or a listener asking again would loop).
  const run = <T>(fn: () => Promise<T>, tell = true): Promise<T> => {
    const p = chain.then(fn);
    chain = p.catch(() => {});
    return tell ? p.finally(notify) : p;
  };

  const countUseDay = async () => {
    const today = localDay(now());
    const days = readUseDays(await store.get(key('useDays')));
    if (days.last !== today) await store.set(key('useDays'), `${days.count + 1}@${today}`);
  };

  return {
    recordLaunch() {
      if (!launched) {
        launched = run(async () => {
          try {
            if ((await store.get(key('lastLaunchVersion'))) !== version) {
              firstOfVersion = true;
              await store.set(key('lastLaunchVersion'), version);
            }
            if (readTime(await store.get(key('firstLaunchAt'))) === null) {
              const source = await deps.firstLaunchSource().catch(() => null);
              const t = now();
              const first = source !== null && Number.isFinite(source) && source > 0 && source <= t ? source : t;
              await store.set(key('firstLaunchAt'), String(first));
            }
            await countUseDay();
          } catch {
            firstOfVersion = true;
          }
        });
      }
      return launched;
    },
    recordSuccess() {
      return run(async () => {
        try {
          await store.set(key('successCount'), String(readCount(await store.get(key('successCount'))) + 1));
          await countUseDay();
        } catch {
          // A lost count only delays the card.
        }
      });
    },
    async isDue() {
      if (!launched) return false;
      await launched;
      try {
        return await run(async () => {
          if (firstOfVersion || markFailed) return false;
          if (readTime(await store.get(key('shownAt'))) !== null || readTime(await store.get(key('dismissedAt'))) !== null) return false;
          const first = readTime(await store.get(key('firstLaunchAt')));
          if (first === null || now() - first < CARD_AFTER_MS) return false;
          if (readUseDays(await store.get(key('useDays'))).count < MIN_USE_DAYS) return false;
          return readCount(await store.get(key('successCount'))) >= MIN_SUCCESSES;
        }, false);
      } catch {
        return false;
      }
    },
    markShown() {
      if (state === 'shown') return Promise.resolve(true);
      if (state === 'dismissed' || markFailed) return Promise.resolve(false);
      if (marking) return marking;
      marking = run(async () => {
        try {
          if (readTime(await store.get(key('shownAt'))) === null) await store.set(key('shownAt'), String(now()));
          state = 'shown';
          return true;
        } catch {
          markFailed = true;
          return false;
        }
      }).finally(() => {
        marking = null;
      });
      return marking;
    },
    dismiss() {
      state = 'dismissed';
      notify();
      return run(async () => {
        try {
          if (readTime(await store.get(key('dismissedAt'))) === null) await store.set(key('dismissedAt'), String(now()));
        } catch {
          // The card was never due again anyway: shownAt is written.
        }
      });
    },
    sessionState: () => state,
    subscribe(listener) {
      return listeners.add(listener);
    },
  };
}

let schedule: CrossSellSchedule | null = null;

/** The page's schedule, created on first use. */
export function crossSellSchedule(): CrossSellSchedule {
  if (!schedule) {
    const inShell = isDesktopShell();
    schedule = createCrossSellSchedule({
      store: inShell ? nativeTextStore(CROSS_SELL_FILE) : webTextStore(),
      version: APP_VERSION,
      now: () => Date.now(),
      firstLaunchSource: async () => (inShell ? readTime(await nativeTextStore('review.dat').get('fenwright-review.firstLaunchAt')) : null),
    });
  }
  return schedule;
}
