// Decoding takes and the kept chain: a take read alone or joined with the takes kept before
// it (up to three, merged by the native side), what a failed read keeps or sets aside, and
// the kept takes read again on a later visit.
import { asPo33Error, type DecodedBackup, type Po33Error } from '../engine';
import type { PendingTake } from '../store';
import { decodeFailureNotice, ensureTakeIds, joinTakeWavs, message, usedStretches, verifyJoinedWav } from './backupLogic';
import { tryPo32 } from './flowNotices';
import { TAKE_LIMIT, idsOf, type FlowState, type TakesCard } from './flowState';
import { defaultBackupName, po33CodeText } from './texts';

/** Reads a stereo take against the kept chain: a result, a longer chain or a card. */
export async function decodeTake(s: FlowState, T: PendingTake, name: string, gen: number): Promise<void> {
  const number = s.takeNumber;
  const chain = s.chain;
  let decoded: DecodedBackup;
  try {
    await ensureTakeIds(chain, s.deps.decodeTakeWav);
    try {
      decoded = await s.deps.decodeTakeWav(T.wav, idsOf(chain));
    } catch (err) {
      if (asPo33Error(err).code !== 'take-missing') throw err;
      // The native side forgot a kept take: send them all again, once.
      for (const t of chain) delete t.id;
      await ensureTakeIds(chain, s.deps.decodeTakeWav);
      decoded = await s.deps.decodeTakeWav(T.wav, idsOf(chain));
    }
  } catch (err) {
    if (gen !== s.generation) return;
    await takeFailed(s, T, asPo33Error(err));
    return;
  }
  if (gen !== s.generation) return;
  s.card = null;
  if (!decoded.merge) {
    s.result = { wav: T.wav, source: 'recording', name, decoded };
    s.aloneTake = number >= 2 ? number : null;
    return;
  }
  s.chain = [...chain, { ...T, id: decoded.merge.takes[decoded.merge.takes.length - 1] }];
  s.lastTakeHandled = true;
  void storePending(s);
  await showJoined(s, decoded, name, gen);
}

async function takeFailed(s: FlowState, T: PendingTake, e: Po33Error): Promise<void> {
  const k = e.take;
  const logError = (m: string) => s.deps.log('error', m);
  if (s.chain.length === 0 && s.aside.length === 0) {
    if (k === undefined) {
      s.notice = decodeFailureNotice(e, 'recording', s.gaps, logError);
      void tryPo32(s, T.wav, defaultBackupName(s.deps.now()), s.generation);
      return;
    }
    s.chain = [{ ...T, id: k }];
    await keepCard(s, withReason({ kind: 'more' }, e, s.gaps));
    return;
  }
  // A take the decoder kept is never let go on its reason alone: a later take through a
  // cable may still fill what this one lost.
  if ((e.code === 'takes-incomplete' || e.code === 'compressed') && k !== undefined) {
    s.chain = [...s.chain, { ...T, id: k }];
    await keepCard(s, withReason({ kind: s.chain.length >= TAKE_LIMIT ? 'limit' : 'missing' }, e, s.gaps));
    return;
  }
  if (e.code === 'takes-disagree' && k !== undefined) {
    void s.deps.discardTakes(idsOf(s.chain));
    s.aside = [...s.aside, ...s.chain.map(({ id: _id, ...t }) => ({ ...t, setAside: true }))];
    s.chain = [{ ...T, id: k }];
    await keepCard(s, { kind: 'different' });
    return;
  }
  if (k !== undefined) void s.deps.discardTakes([k]);
  if (e.code === 'takes-unaligned') s.card = { kind: 'unaligned', latest: T };
  else {
    const quiet = e.code === 'no-signal' || e.code === 'not-found';
    const text = quiet ? undefined : decodeFailureNotice(e, 'recording', s.gaps, logError).text;
    s.card = { kind: 'nobackup', latest: T, ...(text ? { text } : {}) };
  }
}

/**
 * A kept take's card with the reason the recording gave, where it gave one. Where the page
 * counted input skips the card already says the computer was busy, and that is the cause.
 */
export function withReason(card: TakesCard, e: Po33Error, gaps: number): TakesCard {
  return e.code === 'compressed' && gaps === 0 ? { ...card, text: po33CodeText(e.code) } : card;
}

/** Stores the kept takes, then shows a card that keeps them. */
async function keepCard(s: FlowState, card: TakesCard): Promise<void> {
  const kept = await storePending(s);
  if (kept) s.lastTakeHandled = true;
  s.card = kept ? card : { ...card, keepFailed: true };
}

/** The set-aside takes and the chain as pending takes, one write at a time. */
export function storePending(s: FlowState): Promise<boolean> {
  const list = [...s.aside.map((t) => ({ ...t, setAside: true })), ...s.chain].sort((a, b) => a.recordedAt - b.recordedAt);
  return s.pending.write(list, (current) => {
    if (current) s.keepFailed = true;
    s.changed();
  });
}

async function showJoined(s: FlowState, merged: DecodedBackup, name: string, gen: number): Promise<void> {
  const spans = merged.merge?.joined ?? [];
  const wavs = new Map(s.chain.map((t) => [t.id as number, t.wav]));
  const joined = await verifyJoinedWav(joinTakeWavs(wavs, spans), merged.rawBody, s.deps.decodeBackupWav);
  if (gen !== s.generation) return;
  s.mergeView = { wav: joined, used: usedStretches(s.chain, spans, merged.report.sampleRate) };
  s.result = {
    wav: joined ?? s.chain[s.chain.length - 1].wav,
    source: 'recording',
    name,
    decoded: merged,
    fromTakes: { count: s.chain.length, restore: joined !== null },
  };
  s.aloneTake = null;
  s.card = null;
}

/** On mount without kept takes: the takes kept from an earlier visit. */
export async function resumePending(s: FlowState): Promise<void> {
  if (s.chain.length > 0 || s.busy) return;
  let takes: PendingTake[];
  try {
    takes = await s.deps.loadPendingTakes();
  } catch {
    takes = [];
  }
  if (s.chain.length > 0 || s.busy) return;
  s.pending.markWritten(takes);
  s.chain = takes.filter((t) => !t.setAside);
  s.aside = takes.filter((t) => t.setAside);
  if (s.chain.length === 0) {
    s.changed();
    return;
  }
  s.dialogOpen = true;
  const gen = ++s.generation;
  if (s.chain.length >= 2) {
    s.decoding = true;
    s.changed();
    try {
      const merged = await ensureTakeIds(s.chain, s.deps.decodeTakeWav);
      if (gen !== s.generation) return;
      if (merged) {
        await showJoined(s, merged, defaultBackupName(s.deps.now()), gen);
        return;
      }
    } catch (error) {
      s.deps.log('error', `PO-33 kept takes could not be read again: ${message(error)}`);
    } finally {
      s.decoding = false;
      s.changed();
    }
    if (gen !== s.generation) return;
  }
  s.card = { kind: s.chain.length >= TAKE_LIMIT ? 'limit' : 'resume' };
  s.changed();
}

/** Forgets both lists, the card and the merge view; the pending files go too. */
export function discardAllTakes(s: FlowState): void {
  void s.deps.discardTakes([...idsOf(s.chain), ...idsOf(s.aside)]);
  s.chain = [];
  s.aside = [];
  s.card = null;
  s.mergeView = null;
  s.keepFailed = false;
  s.pending.clear();
  s.changed();
}
