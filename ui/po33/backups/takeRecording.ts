// Recording and stopping a take: Record asks first when work is unsaved, a take starts, the
// armed wait runs out, or a stop turns the channels into a WAV and hands it to be read.
import { minSec, type TakeChannels } from '@kestrine/capture';
import { stereoVerdict } from '../capture/stereo';
import type { PendingTake } from '../store';
import { lengthFailure, message } from './backupLogic';
import { startFailed, tryPo32 } from './flowNotices';
import { TAKE_LIMIT, type FlowState } from './flowState';
import { dropResult, forgetResult } from './resultSaving';
import { decodeTake } from './takeDecoding';
import { defaultBackupName, pageTexts, po33CodeText } from './texts';

/** Record: kept takes show their card first; unsaved work asks first. */
export async function record(s: FlowState, deviceId: string | null): Promise<void> {
  if (s.busy) return;
  if (s.chain.length > 0 && !s.result) {
    s.card ??= { kind: s.chain.length >= TAKE_LIMIT ? 'limit' : 'resume' };
    s.dialogOpen = true;
    s.changed();
    return;
  }
  if (s.unsavedWork) {
    s.leaveAsk = {
      kind: 'take',
      proceed: () => {
        dropResult(s);
        void recordTake(s, deviceId);
      },
    };
    s.changed();
    return;
  }
  await recordTake(s, deviceId);
}

/** Starts a take at once (the card's Record Take, Try Again, Start Over). */
export async function recordTake(s: FlowState, deviceId: string | null): Promise<void> {
  if (s.busy) return;
  s.generation++;
  s.notice = null;
  s.po32File = null;
  s.micError = null;
  s.saveError = null;
  s.saveWavAlert = false;
  s.stoppedBySilence = false;
  s.takeSecs = null;
  s.gaps = 0;
  if (s.result && (s.saved || s.mode === 'backup')) forgetResult(s);
  s.lastTakeWav = null;
  s.lastTakeHandled = true;
  s.changed();
  try {
    const started = await s.deps.recorder.start(deviceId, () => void s.stopTake(false));
    if (!started) return;
    s.dialogOpen = true;
    s.deps.refreshInputs();
  } catch (error) {
    await startFailed(s, error, deviceId);
  }
  s.changed();
}

/** The armed wait ran out. */
export function nothingHeard(s: FlowState, waitSecs: number): void {
  if (s.mode === 'check' && s.check) {
    s.check.result = lengthFailure(0, s.check.restoreSecs, true);
  } else {
    s.notice = { text: pageTexts.nothingHeard(minSec(waitSecs)), kind: 'nothing' };
    s.dialogOpen = true;
  }
  s.changed();
}

/** Stops a backup take (the restore check stops its own) and reads it. */
export async function stopBackupTake(s: FlowState, bySilence: boolean): Promise<void> {
  s.stopping = true;
  s.stoppedBySilence = bySilence;
  const gen = ++s.generation;
  s.changed();
  let take: TakeChannels | null;
  try {
    take = await s.deps.recorder.stop();
  } catch (error) {
    s.deps.log('error', `PO-33 recording did not finish: ${message(error)}`);
    s.stopping = false;
    s.notice = { text: pageTexts.finishFailed, kind: 'other' };
    s.changed();
    return;
  }
  if (!take) {
    s.stopping = false;
    s.changed();
    return;
  }
  try {
    await readTake(s, take, gen);
  } catch (error) {
    s.deps.log('error', `PO-33 recording did not finish: ${message(error)}`);
    if (gen === s.generation) s.notice = { text: pageTexts.finishFailed, kind: 'other' };
  } finally {
    s.stopping = false;
    s.decoding = false;
    s.changed();
  }
}

async function readTake(s: FlowState, take: TakeChannels, gen: number): Promise<void> {
  const gaps = take.gaps ?? 0;
  s.gaps = gaps;
  if (gaps > 0) s.deps.log('warn', `PO-33 take: the input skipped ${gaps} time(s)`);
  const n = Math.min(take.left.length, take.right.length);
  const left = take.left.subarray(0, n);
  const right = take.right.subarray(0, n);
  const wav = s.deps.encodeStereoWav(left, right, take.sampleRate);
  s.lastTakeWav = wav;
  s.lastTakeHandled = false;
  s.takeSecs = n / take.sampleRate;
  s.source = 'recording';
  const verdict = stereoVerdict(left, right);
  const latest: PendingTake = { wav, seconds: s.takeSecs, recordedAt: s.deps.now().getTime() };
  if (verdict !== 'stereo') {
    if (s.chain.length > 0) {
      s.card = { kind: 'nobackup', latest, ...(verdict === 'silent' ? {} : { text: po33CodeText(verdict) }) };
    } else {
      s.notice = { text: po33CodeText(verdict === 'silent' ? 'no-signal' : verdict), kind: 'other' };
      if (verdict !== 'silent') void tryPo32(s, wav, defaultBackupName(s.deps.now()), gen);
    }
    return;
  }
  s.decoding = true;
  s.stopping = false;
  s.changed();
  await decodeTake(s, latest, defaultBackupName(s.deps.now()), gen);
}
