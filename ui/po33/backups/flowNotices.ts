// What the flow tells the user outside a result: why a take didn't start, a PO-32 backup
// found instead, and the notices and alerts the page dismisses.
import { describeMicError, inputDisconnected, isMediaError, isRefusal, micDenial, type MicError } from '@kestrine/capture';
import { InputRateError, MonoInputError } from '../capture/stereoRecorder';
import { message, type Notice } from './backupLogic';
import type { FlowState } from './flowState';
import { checkTexts, pageTexts } from './texts';

/** A take that didn't start: a notice or a microphone alert, on the page or in the check. */
export async function startFailed(s: FlowState, error: unknown, deviceId: string | null): Promise<void> {
  if (isRefusal(error)) micDenial.set();
  let notice: Notice | null = null;
  let mic: MicError | null = null;
  if (error instanceof MonoInputError) notice = { text: pageTexts.monoInput, kind: 'other' };
  else if (error instanceof InputRateError) notice = { text: pageTexts.inputRate(error.sampleRate), kind: 'other' };
  else if (isMediaError(error)) {
    const name = (error as { name?: string }).name ?? '';
    const vanished = (name === 'OverconstrainedError' || name === 'ConstraintNotSatisfiedError')
      && !!deviceId && !(await s.deps.inputIsConnected(deviceId).catch(() => true));
    mic = vanished ? inputDisconnected() : describeMicError(error);
    if (vanished) s.deps.refreshInputs();
  } else {
    s.deps.log('error', `PO-33 recording did not start: ${message(error)}`);
    notice = { text: pageTexts.startFailed, kind: 'other' };
  }
  if (s.mode === 'check' && s.check) {
    if (mic) s.check.mediaError = mic;
    else if (notice) s.check.error = error instanceof MonoInputError ? checkTexts.input('mono') : notice.text;
    return;
  }
  s.micError = mic;
  s.notice = notice;
  if (notice) s.dialogOpen = true;
}

/** A recording or file that held no PO-33 backup may hold a PO-32 one: offer it to Transfer. */
export async function tryPo32(s: FlowState, bytes: Uint8Array, name: string, gen: number, file?: File): Promise<void> {
  const offered = file ?? new File([bytes as BlobPart], `${name}.wav`, { type: 'audio/wav' });
  if (!(await s.deps.detectPo32(offered).catch(() => false)) || gen !== s.generation) return;
  s.notice = null;
  s.po32File = offered;
  s.changed();
}

export function openInTransfer(s: FlowState): void {
  const file = s.po32File;
  if (!file) return;
  s.po32File = null;
  s.dialogOpen = false;
  s.changed();
  s.deps.openInTransfer(file);
}

export function dismissNotice(s: FlowState): void {
  s.notice = null;
  s.po32File = null;
  s.changed();
}

export function dismissMicError(s: FlowState): void {
  s.micError = null;
  s.changed();
}

export function dismissSaveWavAlert(s: FlowState): void {
  s.saveWavAlert = false;
  s.changed();
}
