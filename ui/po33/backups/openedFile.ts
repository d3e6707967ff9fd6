// Opening a WAV: read from disk, refused when compressed, then read as a take on its own.
import { asPo33Error } from '../engine';
import { compressedKind, decodeFailureNotice, message, restoreSeconds } from './backupLogic';
import { tryPo32 } from './flowNotices';
import type { FlowState } from './flowState';
import { forgetResult } from './resultSaving';
import { pageTexts } from './texts';

export async function openFile(s: FlowState, file: File): Promise<void> {
  if (s.busy) return;
  const gen = ++s.generation;
  s.notice = null;
  s.po32File = null;
  s.micError = null;
  s.saveWavAlert = false;
  forgetResult(s);
  s.source = 'file';
  s.gaps = 0;
  s.takeSecs = null;
  s.dialogOpen = true;
  s.decoding = true;
  s.changed();
  try {
    let bytes: Uint8Array;
    try {
      bytes = await s.deps.readFile(file);
    } catch (error) {
      s.deps.log('error', `PO-33 file could not be read: ${message(error)}`);
      if (gen === s.generation) s.notice = { text: pageTexts.fileReadFailed, kind: 'file' };
      return;
    }
    const kind = compressedKind(bytes);
    if (kind) {
      if (gen !== s.generation) return;
      s.notice = { text: pageTexts.compressedFile(kind), kind: 'file' };
      void tryPo32(s, bytes, file.name, gen, file);
      return;
    }
    const name = file.name.replace(/\.[^.]*$/, '') || file.name;
    // The file's length, for the dialog's reading and done lines.
    s.takeSecs = restoreSeconds(bytes) || null;
    s.changed();
    try {
      // Read as a take on its own: a backup that starts but doesn't finish comes back as a
      // kept take (dropped at once), a file with no backup in it at all doesn't, so the
      // notice can say which it was. A whole backup reads as it would as a file.
      const decoded = await s.deps.decodeTakeWav(bytes, []);
      if (gen !== s.generation) return;
      s.result = { wav: bytes, source: 'file', name, decoded };
    } catch (error) {
      const e = asPo33Error(error);
      if (e.take !== undefined) void s.deps.discardTakes([e.take]);
      if (gen !== s.generation) return;
      if (e.take !== undefined && e.code !== 'compressed') s.notice = { text: pageTexts.notFoundFile, kind: 'other' };
      else if (e.code === 'not-found') s.notice = { text: pageTexts.noBackupFile, kind: 'other' };
      else s.notice = decodeFailureNotice(e, 'file', 0, (m) => s.deps.log('error', m));
      void tryPo32(s, bytes, name, gen, file);
    }
  } finally {
    if (gen === s.generation) s.decoding = false;
    s.changed();
  }
}
