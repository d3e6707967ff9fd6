// The restore check: after playing a backup into the PO-33, the PO-33 plays its backup back,
// and the flow compares what it reads with what was sent.
import { STARVED_TEXT } from '@kestrine/capture';
import { stereoVerdict } from '../capture/stereo';
import { compareBodies, lengthFailure, message, type CheckResult } from './backupLogic';
import { startFailed } from './flowNotices';
import type { FlowState } from './flowState';
import { checkTexts } from './texts';

export function startCheck(s: FlowState, restoreSecs: number, sent: Uint8Array): void {
  s.mode = 'check';
  s.check = { restoreSecs, sent, comparing: false, result: null, error: null, mediaError: null };
  s.dialogOpen = true;
  s.changed();
}

export async function recordCheck(s: FlowState, deviceId: string | null): Promise<void> {
  if (!s.check || s.busy) return;
  s.check.result = null;
  s.check.error = null;
  s.check.mediaError = null;
  s.generation++;
  s.changed();
  try {
    await s.deps.recorder.start(deviceId, () => void s.stopTake(false));
  } catch (error) {
    await startFailed(s, error, deviceId);
  }
  s.changed();
}

export async function stopCheck(s: FlowState, bySilence: boolean): Promise<void> {
  const check = s.check;
  if (!check) return;
  const elapsed = s.deps.elapsed();
  const gen = ++s.generation;
  s.stopping = true;
  s.changed();
  let result: CheckResult;
  try {
    const take = await s.deps.recorder.stop();
    if (!take) result = lengthFailure(elapsed, check.restoreSecs, bySilence);
    else {
      const n = Math.min(take.left.length, take.right.length);
      const left = take.left.subarray(0, n);
      const right = take.right.subarray(0, n);
      const verdict = stereoVerdict(left, right);
      if (verdict !== 'stereo') result = { kind: 'input', text: checkTexts.input(verdict === 'silent' ? 'no-signal' : verdict) };
      else {
        check.comparing = true;
        s.stopping = false;
        s.changed();
        try {
          const decoded = await s.deps.decodeBackupWav(s.deps.encodeStereoWav(left, right, take.sampleRate));
          result = compareBodies(decoded.rawBody, check.sent, check.restoreSecs);
        } catch (error) {
          s.deps.log('warn', `PO-33 check backup did not decode: ${message(error)}`);
          // Lost input, not the restore, is the likely cause: say so rather than "unreadable".
          const starved = (take.gaps ?? 0) > 0;
          if (starved) s.deps.log('warn', `PO-33 check take: the input skipped ${take.gaps} time(s)`);
          result = starved
            ? { kind: 'input', text: STARVED_TEXT.replace('record again', 'check again') }
            : lengthFailure(elapsed, check.restoreSecs, bySilence);
        }
      }
    }
  } catch (error) {
    s.deps.log('error', `PO-33 check recording did not finish: ${message(error)}`);
    result = lengthFailure(elapsed, check.restoreSecs, bySilence);
  }
  s.stopping = false;
  if (gen !== s.generation || s.check !== check) return;
  check.comparing = false;
  check.result = result;
  s.changed();
}

export function checkAgain(s: FlowState): void {
  if (!s.check) return;
  s.check.result = null;
  s.check.error = null;
  s.check.mediaError = null;
  s.changed();
}

export function endCheck(s: FlowState): void {
  if (s.deps.recorder.hasRecorder()) s.deps.recorder.abort();
  s.generation++;
  s.stopping = false;
  s.mode = 'backup';
  s.check = null;
  s.dialogOpen = false;
  s.changed();
}
