// Back Up a PO-33: records or opens a backup, reads it (merging up to three takes kept by
// the native side), keeps unfinished takes between visits, and saves the result. The page
// draws this state; everything that talks to the platform comes in through `FlowDeps`.
// Each concern lives in its own module (recording, decoding, saving, notices, the restore
// check); this class is the one object the page holds, and answers its asks to close or leave.
import { FlowState, type FlowDeps } from './flowState';
import { dismissMicError, dismissNotice, dismissSaveWavAlert, openInTransfer } from './flowNotices';
import { openFile } from './openedFile';
import { checkAgain, endCheck, recordCheck, startCheck, stopCheck } from './restoreCheck';
import { dropResult, forgetResult, saveRecordingWav, saveResult, saveTakesAsWavs } from './resultSaving';
import { discardAllTakes, resumePending, storePending } from './takeDecoding';
import { nothingHeard, record, recordTake, stopBackupTake } from './takeRecording';

export {
  TAKE_LIMIT, type CardKind, type CheckState, type FlowDeps, type FlowPhase, type FlowRecorder, type LeaveAsk, type MergeView,
  type ReadResult, type TakesCard,
} from './flowState';

export class BackupFlow extends FlowState {
  /** Callbacks change with the page's renders; the flow keeps the newest. */
  update(deps: FlowDeps): void {
    this.deps = deps;
  }

  // ---- Recording and reading --------------------------------------------------------------

  record(deviceId: string | null): Promise<void> { return record(this, deviceId); }
  recordTake(deviceId: string | null): Promise<void> { return recordTake(this, deviceId); }
  nothingHeard(waitSecs: number): void { nothingHeard(this, waitSecs); }

  /** Stop, by the user, the silence stop or a full spool. */
  async stopTake(bySilence: boolean): Promise<void> {
    if (this.stopping || !this.deps.recorder.isRecording()) return;
    if (this.mode === 'check') return stopCheck(this, bySilence);
    return stopBackupTake(this, bySilence);
  }

  openFile(file: File): Promise<void> { return openFile(this, file); }
  resumePending(): Promise<void> { return resumePending(this); }
  storePending(): Promise<boolean> { return storePending(this); }
  discardAllTakes(): void { discardAllTakes(this); }

  // ---- Saving and notices -----------------------------------------------------------------

  saveResult(nameField: string): Promise<void> { return saveResult(this, nameField); }
  saveRecordingWav(): Promise<void> { return saveRecordingWav(this); }
  saveTakesAsWavs(): Promise<void> { return saveTakesAsWavs(this); }
  openInTransfer(): void { openInTransfer(this); }
  dismissNotice(): void { dismissNotice(this); }
  dismissMicError(): void { dismissMicError(this); }
  dismissSaveWavAlert(): void { dismissSaveWavAlert(this); }

  // ---- Restore check ----------------------------------------------------------------------

  startCheck(restoreSecs: number, sent: Uint8Array): void { startCheck(this, restoreSecs, sent); }
  recordCheck(deviceId: string | null): Promise<void> { return recordCheck(this, deviceId); }
  checkAgain(): void { checkAgain(this); }
  endCheck(): void { endCheck(this); }

  // ---- Closing, leaving -------------------------------------------------------------------

  /** Cancel: aborts a take in lead-in or armed, or abandons a read in progress, and closes. */
  cancel(): void {
    if (this.deps.recorder.isRecording()) this.deps.recorder.abort();
    if (this.decoding || this.stopping) {
      this.generation++;
      this.decoding = false;
    }
    if (this.mode === 'check') {
      endCheck(this);
      return;
    }
    this.dialogOpen = false;
    this.changed();
  }

  /** The dialog's close outside recording: kept takes and unsaved results ask first. */
  closeDialog(): void {
    if (this.mode === 'check') {
      endCheck(this);
      return;
    }
    if (this.decoding || this.stopping) {
      this.cancel();
      return;
    }
    const phase = this.phase;
    if (phase === 'takes' || (phase !== 'done' && this.chain.length > 0 && !this.result)) {
      this.closeAsk = { startOver: false, deviceId: null };
    } else if (phase === 'done') {
      this.leaveAsk = {
        kind: 'take',
        proceed: () => {
          dropResult(this);
          this.dialogOpen = false;
        },
      };
    } else {
      this.dialogOpen = false;
    }
    this.changed();
  }

  startOver(deviceId: string | null): void {
    this.closeAsk = { startOver: true, deviceId };
    this.changed();
  }

  /** The close dialog's Discard (or Discard and Start Over). */
  confirmClose(): void {
    const ask = this.closeAsk;
    this.closeAsk = null;
    if (!ask) return;
    discardAllTakes(this);
    forgetResult(this);
    this.notice = null;
    if (ask.startOver) void recordTake(this, ask.deviceId);
    else this.dialogOpen = false;
    this.changed();
  }

  keepTakes(): void {
    this.closeAsk = null;
    this.dialogOpen = false;
    this.changed();
  }

  /** Discard Take on the page: asks, then forgets the take. */
  discardTake(): void {
    this.leaveAsk = { kind: 'take', proceed: () => dropResult(this) };
    this.changed();
  }

  /** A route change while there is unsaved work. */
  askLeave(proceed: () => void): void {
    const recording = this.deps.recorder.isRecording() && this.mode === 'backup';
    this.leaveAsk = {
      kind: recording ? 'recording' : 'take',
      proceed: () => {
        if (this.deps.recorder.hasRecorder()) this.deps.recorder.abort();
        this.generation++;
        this.stopping = false;
        this.decoding = false;
        dropResult(this);
        this.dialogOpen = false;
        proceed();
      },
    };
    this.changed();
  }

  answerLeave(go: boolean): void {
    const ask = this.leaveAsk;
    this.leaveAsk = null;
    if (go) ask?.proceed();
    this.changed();
  }
}
