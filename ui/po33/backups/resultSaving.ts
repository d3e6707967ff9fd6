// Saving what was read: the backup itself (with its takes when joined), the recording's WAV,
// or every take as WAVs; and forgetting a result the user drops.
import { unmadeDownloadFolder } from '@kestrine/app-services';
import type { BackupFields, Po33BackupRecord } from '../store';
import { message } from './backupLogic';
import type { FlowState } from './flowState';
import { discardAllTakes } from './takeDecoding';
import { fileStamp, pageTexts } from './texts';

export async function saveResult(s: FlowState, nameField: string): Promise<void> {
  const result = s.result;
  if (!result || s.saving || s.saved) return;
  s.saving = true;
  s.changed();
  const { report, inspection, rawBody } = result.decoded;
  const fields: BackupFields = { name: nameField.trim() || result.name, source: result.source, report, inspection };
  let record: Po33BackupRecord;
  try {
    if (result.fromTakes) {
      fields.takes = s.chain.map((t, i) => ({ seconds: t.seconds, bytes: t.wav.length, used: s.mergeView?.used[i] ?? [] }));
      record = await s.deps.saveBackup(fields, result.fromTakes.restore ? result.wav : null, rawBody, s.chain.map((t) => t.wav));
    } else {
      record = await s.deps.saveBackup(fields, result.wav, rawBody);
    }
  } catch (error) {
    s.deps.log('error', `PO-33 backup could not be saved: ${message(error)}`);
    s.saveError = { text: result.source === 'file' ? pageTexts.saveFailedFile : pageTexts.saveFailed, kind: 'save' };
    s.saving = false;
    s.changed();
    return;
  }
  if (result.fromTakes || s.aloneTake !== null) discardAllTakes(s);
  s.saving = false;
  s.saved = true;
  s.saveError = null;
  if (s.notice?.kind === 'save') s.notice = null;
  s.lastTakeWav = null;
  s.lastTakeHandled = true;
  s.dialogOpen = false;
  s.changed();
  s.deps.onSaved(record);
}

/** The result's own WAV when recorded, else the last take's. */
export async function saveRecordingWav(s: FlowState): Promise<void> {
  const wav = s.result?.source === 'recording' ? s.result.wav : s.lastTakeWav;
  if (!wav) return;
  const fileName = `po33-recording-${fileStamp(s.deps.now())}.wav`;
  try {
    const path = await s.deps.saveFile(new Blob([wav as BlobPart], { type: 'audio/wav' }), fileName);
    if (path === 'cancelled') return;
    s.lastTakeHandled = true;
    if (!s.result) s.lastTakeWav = null;
    s.deps.statusToast('po33-capture', s.deps.savedReceipt(path, s.deps.writtenName(path, fileName)), 'done', 10_000);
  } catch (error) {
    s.deps.log('error', `PO-33 recording WAV could not be saved: ${message(error)}`);
    s.saveWavAlert = true;
    s.saveWavFolder = unmadeDownloadFolder(error);
  }
  s.changed();
}

export async function saveTakesAsWavs(s: FlowState): Promise<void> {
  const wavs = s.listedTakes;
  if (wavs.length === 0) return;
  const stamp = fileStamp(s.deps.now());
  let last: { path: string | null; name: string } | null = null;
  let count = 0;
  try {
    for (let i = 0; i < wavs.length; i++) {
      const fileName = `po33-recording-${stamp}-take${i + 1}.wav`;
      const path = await s.deps.saveFile(new Blob([wavs[i] as BlobPart], { type: 'audio/wav' }), fileName);
      if (path === 'cancelled') break;
      last = { path, name: s.deps.writtenName(path, fileName) };
      count++;
    }
  } catch (error) {
    s.deps.log('error', `PO-33 take WAVs could not be saved: ${message(error)}`);
    s.saveWavAlert = true;
    s.saveWavFolder = unmadeDownloadFolder(error);
    s.changed();
    return;
  }
  if (last) {
    if (count === wavs.length) s.keepFailed = false;
    s.deps.statusToast('po33-capture', s.deps.savedReceipt(last.path, count === 1 ? last.name : `${count} takes`), 'done', 10_000);
  }
  s.changed();
}

/** Discard of an unsaved result: one joined from kept takes takes them along, so it doesn't come back. */
export function dropResult(s: FlowState): void {
  const joined = s.result?.fromTakes && !s.saved;
  forgetResult(s);
  if (joined) discardAllTakes(s);
}

export function forgetResult(s: FlowState): void {
  if (s.result?.fromTakes) s.mergeView = null;
  s.result = null;
  s.saved = false;
  s.aloneTake = null;
  s.saveError = null;
  s.lastTakeWav = null;
  s.lastTakeHandled = true;
}
