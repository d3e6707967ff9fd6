// The prompt budget: one arbiter that decides which prompt may take the screen, keeps
// prompts apart across runs and holds them back while the user is busy.
import { Listeners } from '@kestrine/native';

export type PromptKind = 'welcome' | 'update-emails' | 'rating' | 'update' | 'whats-new';

/** Priority order: the earlier kind wins when several wait. */
export const PROMPT_KINDS: readonly PromptKind[] = ['welcome', 'update-emails', 'rating', 'update', 'whats-new'];
const NOTICES: ReadonlySet<PromptKind> = new Set(['update', 'whats-new']);
export const isNotice = (kind: PromptKind) => NOTICES.has(kind);

export const HOUR_MS = 3_600_000;
export const DISMISS_SPACING_MS = 7 * 24 * HOUR_MS;
export const CLOCK_SKEW_MS = 48 * HOUR_MS;
export const SETTLE_MS = 1500;
export const LEASE_MS = 10_000;

export interface BudgetRecord {
  sessions: number;
  dismissedAt: Partial<Record<PromptKind, number>>;
}

export function budgetStorageKey(prefix: string): string {
  return `${prefix}_prompt_budget`;
}

/** A stored budget; anything missing or malformed reads as the defaults. */
export function readBudget(text: string | null | undefined): BudgetRecord {
  const out: BudgetRecord = { sessions: 0, dismissedAt: {} };
  let value: unknown;
  try {
    value = text == null ? null : JSON.parse(text);
  } catch {
    return out;
  }
  if (!value || typeof value !== 'object') return out;
  const v = value as { sessions?: unknown; dismissedAt?: unknown };
  if (typeof v.sessions === 'number' && v.sessions > 0 && Number.isFinite(v.sessions)) out.sessions = Math.floor(v.sessions);
  if (v.dismissedAt && typeof v.dismissedAt === 'object') {
    for (const [kind, at] of Object.entries(v.dismissedAt as Record<string, unknown>)) {
      if (PROMPT_KINDS.includes(kind as PromptKind) && typeof at === 'number' && Number.isFinite(at) && at > 0) {
        out.dismissedAt[kind as PromptKind] = at;
      }
    }
  }
  return out;
}

/** Time since a stored moment; absent, or more than 48 h ahead (the clock was turned back), is forever. */
export function elapsedSince(at: number | undefined, now: number): number {
  if (at === undefined || at - now > CLOCK_SKEW_MS) return Infinity;
  return Math.max(0, now - at);
}

export type BudgetEvent = 'prompt_shown' | 'prompt_dismissed' | 'prompt_clicked';

export interface PromptBudgetDeps {
  prefix: string;
  read(key: string): string | null;
  write(key: string, text: string): void;
  report(event: BudgetEvent, properties: { type: PromptKind; placement: string }): void;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

interface Waiting {
  kind: PromptKind;
  placement: string;
  resolve: (granted: boolean) => void;
}

export interface PromptBudget {
  startSession(): void;
  canShow(kind: PromptKind): boolean;
  request(kind: PromptKind, placement: string): Promise<boolean>;
  cancel(kind: PromptKind): void;
  shown(kind: PromptKind): void;
  dismissed(kind: PromptKind): void;
  clicked(kind: PromptKind): void;
  release(kind: PromptKind): void;
  beginTask(): () => void;
  /** Whether a busy task or its settle time holds prompts back (for tests and the shell). */
  isBusy(): boolean;
  /** Calls the listener whenever the budget turns busy or free; answers the unsubscribe. */
  onBusyChange(listener: (busy: boolean) => void): () => void;
}

export function createPromptBudget(deps: PromptBudgetDeps): PromptBudget {
  const key = budgetStorageKey(deps.prefix);
  let record: BudgetRecord = { sessions: 0, dismissedAt: {} };
  let started = false;
  let promptShown = false;
  let noticeShown = false;
  let slot: { kind: PromptKind; placement: string; shown: boolean } | null = null;
  let queue: Waiting[] = [];
  let tasks = 0;
  let settleTimer: unknown = null;
  let leaseTimer: unknown = null;
  let arbitrationPending = false;
  // A listener's failure is its own.
  const busyListeners = new Listeners<[boolean]>(() => {});
  let lastBusy = false;

  const save = () => {
    try {
      deps.write(key, JSON.stringify(record));
    } catch {
      // Write failures are ignored.
    }
  };
  const report = (event: BudgetEvent, kind: PromptKind, placement: string) => {
    try {
      deps.report(event, { type: kind, placement });
    } catch {
      // A reporter's failure is its own.
    }
  };
  const busy = () => tasks > 0 || settleTimer !== null;
  const busyChanged = () => {
    const now = busy();
    if (now === lastBusy) return;
    lastBusy = now;
    busyListeners.notify(now);
  };

  const arbitrate = () => {
    if (busy() || (slot && isNotice(slot.kind))) return;
    const taken = queue;
    queue = [];
    const eligible = taken.filter((w) => budget.canShow(w.kind));
    let winner: Waiting | null = null;
    for (const w of eligible) {
      if (!winner || PROMPT_KINDS.indexOf(w.kind) < PROMPT_KINDS.indexOf(winner.kind)) winner = w;
    }
    if (winner) slot = { kind: winner.kind, placement: winner.placement, shown: false };
    for (const w of taken) w.resolve(w === winner);
  };

  const scheduleArbitration = () => {
    if (arbitrationPending) return;
    arbitrationPending = true;
    // At the end of this turn, so requests made together compete.
    deps.setTimeout(() => {
      arbitrationPending = false;
      arbitrate();
    }, 0);
  };

  const free = (kind: PromptKind) => {
    if (!slot || slot.kind !== kind) return null;
    const held = slot;
    slot = null;
    if (leaseTimer !== null && isNotice(held.kind)) {
      deps.clearTimeout(leaseTimer);
      leaseTimer = null;
    }
    if (queue.length > 0) arbitrate();
    return held;
  };

  const budget: PromptBudget = {
    startSession() {
      if (started) return;
      started = true;
      let text: string | null = null;
      try {
        text = deps.read(key);
      } catch {
        text = null;
      }
      record = readBudget(text);
      record.sessions += 1;
      save();
    },
    canShow(kind) {
      budget.startSession();
      if (promptShown || slot || busy() || (isNotice(kind) && noticeShown)) return false;
      if (record.sessions <= 1 && kind !== 'welcome') return false;
      if (!isNotice(kind) && elapsedSince(record.dismissedAt[kind], deps.now()) < DISMISS_SPACING_MS) return false;
      return true;
    },
    request(kind, placement) {
      budget.startSession();
      const preempting = !!slot && isNotice(slot.kind) && !isNotice(kind);
      const waiting = busy() || preempting;
      if (!waiting && !budget.canShow(kind)) return Promise.resolve(false);
      return new Promise<boolean>((resolve) => {
        queue.push({ kind, placement, resolve });
        if (!waiting) scheduleArbitration();
        if (preempting && leaseTimer === null) {
          const notice = slot!;
          leaseTimer = deps.setTimeout(() => {
            leaseTimer = null;
            // The notice loses the slot, without counting as dismissed.
            if (slot === notice && queue.some((w) => !isNotice(w.kind))) {
              slot = null;
              arbitrate();
            }
          }, LEASE_MS);
        }
      });
    },
    cancel(kind) {
      const withdrawn = queue.filter((w) => w.kind === kind);
      queue = queue.filter((w) => w.kind !== kind);
      for (const w of withdrawn) w.resolve(false);
    },
    shown(kind) {
      if (!slot || slot.kind !== kind || slot.shown) return;
      slot.shown = true;
      if (isNotice(kind)) noticeShown = true;
      else promptShown = true;
      report('prompt_shown', kind, slot.placement);
    },
    dismissed(kind) {
      const held = free(kind);
      if (!held) return;
      if (!isNotice(kind)) {
        record.dismissedAt[kind] = deps.now();
        save();
      }
      report('prompt_dismissed', kind, held.placement);
    },
    clicked(kind) {
      const held = free(kind);
      if (held) report('prompt_clicked', kind, held.placement);
    },
    release(kind) {
      free(kind);
    },
    beginTask() {
      tasks += 1;
      if (settleTimer !== null) {
        deps.clearTimeout(settleTimer);
        settleTimer = null;
      }
      busyChanged();
      let ended = false;
      return () => {
        if (ended) return;
        ended = true;
        tasks -= 1;
        if (tasks > 0) return;
        settleTimer = deps.setTimeout(() => {
          settleTimer = null;
          if (queue.length > 0) arbitrate();
          busyChanged();
        }, SETTLE_MS);
      };
    },
    isBusy: busy,
    onBusyChange(listener) {
      return busyListeners.add(listener);
    },
  };
  budget.startSession();
  return budget;
}
