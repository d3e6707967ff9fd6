// Counts launches and successes in "review.dat" and decides when the user may be asked
// how it is going: once per version, at most every 90 days, after enough use.
import { readCount, readTime, type TextStore } from '@kestrine/ui';

export const REVIEW_FILE = 'review.dat';
export const DAY_MS = 86_400_000;
const key = (name: string) => `fenwright-review.${name}`;

export interface ReviewRules {
  minSuccesses: number;
  minLaunches: number;
  minDaysSinceFirstLaunch: number;
  cooldownDays: number;
}

export const REVIEW_RULES: ReviewRules = { minSuccesses: 3, minLaunches: 2, minDaysSinceFirstLaunch: 3, cooldownDays: 90 };

export interface LaunchRecord {
  launchCount: number;
  firstOfVersion: boolean;
}

export interface ReviewSchedulerDeps {
  store: TextStore;
  version: string;
  now(): number;
  /** Asks the user; resolves true when the question was shown. */
  ask(reason: string): Promise<boolean>;
  rules?: ReviewRules;
}

export class ReviewScheduler {
  private launch: Promise<LaunchRecord> | null = null;
  private running = false;
  private askedThisRun = false;
  private readonly rules: ReviewRules;

  constructor(private readonly deps: ReviewSchedulerDeps) {
    const r = deps.rules ?? REVIEW_RULES;
    this.rules = { ...r, minSuccesses: Math.max(1, r.minSuccesses), minLaunches: Math.max(2, r.minLaunches) };
  }

  /** At most once per run; later calls get the first result. */
  recordLaunch(): Promise<LaunchRecord> {
    if (!this.launch) this.launch = this.writeLaunch();
    return this.launch;
  }

  private async writeLaunch(): Promise<LaunchRecord> {
    const { store, version } = this.deps;
    const launchCount = readCount(await store.get(key('launchCount'))) + 1;
    await store.set(key('launchCount'), String(launchCount));
    let firstOfVersion = false;
    if ((await store.get(key('lastLaunchVersion'))) !== version) {
      firstOfVersion = true;
      await store.set(key('lastLaunchVersion'), version);
    }
    if (readTime(await store.get(key('firstLaunchAt'))) === null) {
      await store.set(key('firstLaunchAt'), String(this.deps.now()));
    }
    return { launchCount, firstOfVersion };
  }

  /** Records a success and asks when the rules allow; true when the user was asked. */
  async maybeRequestReview(reason: string): Promise<boolean> {
    const { store, version, now } = this.deps;
    let successes = 0;
    try {
      successes = readCount(await store.get(key('successCount'))) + 1;
      await store.set(key('successCount'), String(successes));
    } catch {
      successes = 0;
    }
    if (this.running || this.askedThisRun) return false;
    this.running = true;
    try {
      if (!(await this.eligible(successes))) return false;
      if (!(await this.deps.ask(reason))) return false;
      this.askedThisRun = true;
      await store.set(key('lastPromptedVersion'), version).catch(() => {});
      await store.set(key('lastPromptedAt'), String(now())).catch(() => {});
      return true;
    } finally {
      this.running = false;
    }
  }

  private async eligible(successes: number): Promise<boolean> {
    const { store, version, now } = this.deps;
    if (successes < this.rules.minSuccesses) return false;
    // A failed launch record counts as the first run of its version.
    const launch = await this.recordLaunch().catch(() => ({ launchCount: 0, firstOfVersion: true }));
    if (launch.launchCount < this.rules.minLaunches || launch.firstOfVersion) return false;
    const first = readTime(await store.get(key('firstLaunchAt')));
    if (first === null || now() - first < this.rules.minDaysSinceFirstLaunch * DAY_MS) return false;
    if ((await store.get(key('lastPromptedVersion'))) === version) return false;
    const last = readTime(await store.get(key('lastPromptedAt')));
    return last === null || now() - last >= this.rules.cooldownDays * DAY_MS;
  }
}

export interface ReviewPrompt {
  init(): void;
  requestAfterSuccess(reason: string): Promise<boolean>;
  askedThisSession(): Promise<boolean>;
}

export interface ReviewPromptDeps {
  inShell(): boolean;
  makeScheduler(): ReviewScheduler;
}

export function createReviewPrompt(deps: ReviewPromptDeps): ReviewPrompt {
  let inited = false;
  let scheduler: ReviewScheduler | null = null;
  let chain: Promise<unknown> = Promise.resolve();
  let asked = false;
  return {
    init() {
      if (!deps.inShell() || inited) return;
      inited = true;
      try {
        scheduler = deps.makeScheduler();
      } catch (error) {
        console.warn('review prompt unavailable:', error);
        return;
      }
      scheduler.recordLaunch().catch((error) => console.warn('review prompt launch record failed:', error));
    },
    requestAfterSuccess(reason) {
      const s = scheduler;
      if (!s) return Promise.resolve(false);
      const run = chain.then(() => s.maybeRequestReview(reason)).then(
        (r) => {
          if (r) asked = true;
          return r;
        },
        () => false,
      );
      chain = run;
      return run;
    },
    askedThisSession: () => chain.then(() => asked, () => asked),
  };
}
