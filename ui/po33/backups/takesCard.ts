// What the takes card shows for each kind: its texts, one row per take and its actions.
import type { PendingTake } from '../store';
import type { TakesCard } from './backupFlow';
import { pageTexts, resultTexts, takeTexts as T, whenText } from './texts';

export type CardActionId = 'record-take' | 'save-takes' | 'start-over' | 'discard-takes';

export interface CardView {
  eyebrow: string;
  title: string;
  sub: string;
  note?: string;
  /** The error text of a take without a backup. */
  alert?: string;
  keepFailed?: string;
  rows: string[];
  actions: Array<{ id: CardActionId; label: string; primary?: boolean }>;
  /** The number Record Take gives the next take. */
  nextTake: number | null;
}

export function takesCardView(card: TakesCard, chain: readonly PendingTake[], aside: readonly PendingTake[], now: Date): CardView {
  const latest = card.latest ?? null;
  const listed = [...aside.map((t) => ({ t, status: T.rows.aside })), ...chain.map((t) => ({ t, status: T.rows.gap }))]
    .sort((a, b) => a.t.recordedAt - b.t.recordedAt);
  if (latest) listed.push({ t: latest, status: card.kind === 'unaligned' ? T.rows.unaligned : T.rows.nobackup });
  const rows = listed.map((r, i) => T.row(i + 1, r.status));
  const kept = chain.length + aside.length;
  const count = listed.length;
  const n = latest ? count : kept;
  let title = '';
  let sub = '';
  let note: string | undefined;
  let alert: string | undefined;
  let nextTake: number | null = kept + 1;
  switch (card.kind) {
    case 'more':
      title = T.moreTitle;
      sub = T.moreSub;
      note = T.moreNote;
      break;
    case 'resume': {
      const last = chain.reduce((m, t) => Math.max(m, t.recordedAt), 0);
      title = T.resumeTitle(chain.length);
      sub = T.resumeSub(chain.length, whenText(last, now));
      note = T.resumeNote;
      break;
    }
    case 'missing':
      title = T.missingTitle;
      sub = T.missingSub;
      note = T.missingNote;
      break;
    case 'limit':
      title = T.limitTitle;
      sub = T.limitSub;
      note = T.limitNote;
      nextTake = null;
      break;
    case 'different':
      title = T.differentTitle(kept);
      sub = T.differentSub(kept);
      note = T.differentNote(kept);
      break;
    case 'nobackup':
      title = T.noBackupTitle(n);
      sub = T.noBackupSub(n);
      if (card.text) {
        alert = card.text;
        note = T.stillWaiting(n);
      }
      nextTake = n;
      break;
    case 'unaligned':
      title = T.unalignedTitle(n);
      sub = T.unalignedSub(n);
      nextTake = n;
      break;
  }
  // The reason a kept take gave (the nobackup card's own text is its alert above).
  if (card.text && card.kind !== 'nobackup') alert = card.text;
  const actions: CardView['actions'] = [];
  if (nextTake !== null) actions.push({ id: 'record-take', label: T.recordTake(nextTake), primary: true });
  actions.push({ id: 'save-takes', label: T.saveTakes(count, 1) });
  actions.push(card.kind === 'limit' ? { id: 'start-over', label: T.startOver } : { id: 'discard-takes', label: T.discardTakes(kept) });
  return {
    eyebrow: T.eyebrow(n),
    title, sub, note, alert, rows, actions, nextTake,
    ...(card.keepFailed ? { keepFailed: T.keepFailed(kept) } : {}),
  };
}

/**
 * The done screen's summary, and a note when the input skipped while recording: a result
 * exists only when every packet passed its checks, so the skips did no harm and the read is
 * told as checked either way. A result joined from takes is told as checked once, above.
 */
export function doneSummary(gaps: number, patterns: number, sounds: number, joined = false): { summary: string; skipNote: string | null } {
  return {
    summary: (joined ? '' : resultTexts.checked) + resultTexts.holds(patterns, sounds),
    skipNote: gaps > 0 && !joined ? pageTexts.gapsHarmless : null,
  };
}
