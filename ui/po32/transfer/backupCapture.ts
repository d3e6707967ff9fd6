// Get from PO-32: records or opens the device's backup, decodes it (merging up to three
// takes), and hands the result to the Library or the Studio. The section draws this state.
import { plural } from '@kestrine/ui';
import { Versioned } from '@kestrine/native';
import {
  PO32_PROFILE, STARVED_TEXT, describeMicError, inputDisconnected, minSec, isMediaError, isRefusal, micDenial, type MicError, type TakeChannels,
} from '@kestrine/capture';
import { monoWavBlob } from '@kestrine/dsp';
import { type DecodedTransfer, type TakeInput } from '../client';
import { describeFailure, failureTexts, log } from '@kestrine/app-services';
import { kitSnapshotFromDecode, snapshotFromDecode } from '../studio/studioModel';
import type { SoundRecord } from '../kit';
import type { LibraryItem, LibraryItemType } from '../library/libraryRecords';
import {
  captureWavName, dayMonthYear, decodeIsEmpty, distinctSounds, fileTakeName, isPartialDecode, peakOf, recordedTakeName,
  resultSummary, soundsWithBothEnds, takeWhole, takesCard, type TakesCard, type TakesMerge,
} from './takeTexts';
import { HEARD_PEAK, carrierSkips, silentRuns } from './takeBreaks';

const NB = '\u2011';

export interface CapturedTake {
  samples: Float32Array;
  sampleRate: number;
  source: 'mic' | 'file';
  name: string;
  seq: number;
  /** Gaps the engine did not hear: the computer starved the take. */
  gaps?: number;
  /**
   * Where the take's own sound shows input lost without the watch seeing it (digital silence,
   * a skip in the carrier); counted once a take did not read whole.
   */
  breaks?: number;
  /** The take ran to the budget without going quiet. */
  atLimit?: boolean;
}

export type CapturePhaseState = 'idle' | 'recording' | 'processing' | 'done' | 'takes' | 'failed';

export interface ShownError {
  title?: string;
  text: string;
  nothingHeard?: boolean;
}

/** The take recorder as this flow drives it (the hook over the wrapped mono recorder). */
export interface CaptureRecorder {
  hasRecorder(): boolean;
  start(deviceId: string | null, onFull?: () => void): Promise<boolean>;
  stop(): Promise<TakeChannels | null>;
  abort(): void;
}

export interface CaptureDeps {
  recorder: CaptureRecorder;
  /** `keepTake`: a capture's first take, which the takes merged after it may name. */
  decodeTransfer(samples: ArrayLike<number>, sampleRate: number, options?: { keepTake?: boolean }): Promise<DecodedTransfer>;
  decodeTakes(takes: TakeInput[]): Promise<TakesMerge>;
  decodeAudioFileMono(file: Blob): Promise<{ samples: Float32Array; sampleRate: number }>;
  po33ToolsEnabled(): boolean;
  /** Whether the bytes hold a stereo PO-33 backup. */
  isPo33Backup(bytes: Uint8Array): Promise<boolean>;
  inputIsConnected(deviceId: string): Promise<boolean>;
  refreshInputs(): void;
  saveFile(blob: Blob, fileName: string): Promise<string | null | 'cancelled'>;
  savedReceipt(path: string | null, label: string): string;
  writtenName(path: string | null, fileName: string): string;
  saveToLibrary(name: string, type: LibraryItemType, data: unknown): Promise<LibraryItem>;
  studio: {
    kit: readonly SoundRecord[];
    loadDecodeIntoKit(decode: DecodedTransfer): void;
    decodeSamplesIntoKit(samples: ArrayLike<number>, rate: number): Promise<DecodedTransfer | null>;
  };
  openStudio(): void;
  /** Hands the file to PO-33 Backups, adds the PO-33 to the devices, makes it active and opens it. */
  openInPo33(file: File): void;
  statusToast(id: string, text: string, state?: 'done' | 'partial' | 'failed', timeoutMs?: number): void;
  now(): Date;
}

export const captureTexts = {
  nothingHeardTitle: 'Nothing Heard',
  nothingHeard: (time: string) =>
    `Nothing came in from the PO${NB}32 in ${time}, so nothing was recorded. Check you pressed write + sound, and the PO${NB}32 is close to the microphone or its output runs to the input you chose with its volume up, then try again.`,
  unreadTitle: "Couldn't Read the Backup",
  unreadMic: `Nothing in the recording read as a PO${NB}32 backup. Check the PO${NB}32 is close to the microphone, or its output runs to the input you chose, and try again.`,
  unreadFile: `Nothing in this WAV read as a PO${NB}32 backup. Check it's a recording of one.`,
  earlierNoBackup: 'An earlier take held no backup.',
  po33Title: 'This Is a PO-33 Backup',
  po33Text: 'This recording is a PO-33 backup, not a PO-32 one. Open it in PO-33 Backups to keep it and see what it holds.',
  captureTitle: 'Capture',
  starved: STARVED_TEXT,
  tooLoud: (time: string) =>
    `The input never went quiet, so recording stopped at ${time}, the longest a backup runs, and nothing in it read as a PO${NB}32 backup. The input was too loud: turn its level down or move the microphone away from the noise, then try again.`,
};

/**
 * Why a mic take that did not read failed, when the take itself says: sound that never went
 * quiet to the limit (whatever else happened, no backup sounds like that), else starved.
 */
export function takeTrouble(take: Pick<CapturedTake, 'gaps' | 'breaks' | 'atLimit'>, budgetSecs: number): string | null {
  if (take.atLimit) return captureTexts.tooLoud(minSec(budgetSecs));
  if (take.gaps || take.breaks) return captureTexts.starved;
  return null;
}

/** A mic take's failed decode that the take itself does not explain: one heard at a good level is never asked for more volume. */
export function unreadText(take: Pick<CapturedTake, 'samples'>): string {
  return peakOf(take.samples) >= HEARD_PEAK ? captureTexts.unreadMic : failureTexts.recording;
}


/** Counts a take's breaks the first time a failure asks why; a whole take never pays for it. */
export function countBreaks(take: CapturedTake): CapturedTake {
  if (take.breaks === undefined) {
    take.breaks = silentRuns(take.samples, take.sampleRate).length + carrierSkips(take.samples, take.sampleRate).length;
    if (take.breaks) log('warn', `PO-32 take: the input broke off ${take.breaks} time(s) inside the sound`);
  }
  return take;
}

export class BackupCapture extends Versioned {
  phase: CapturePhaseState = 'idle';
  takes: CapturedTake[] = [];
  noBackupTake: CapturedTake | null = null;
  current: CapturedTake | null = null;
  decode: DecodedTransfer | null = null;
  merge: TakesMerge | null = null;
  part: DecodedTransfer | null = null;
  result: DecodedTransfer | null = null;
  /** The result came from merging several takes. */
  resultFromTakes = false;
  kept = false;
  stoppedBySilence = false;
  decoding = false;
  error: ShownError | null = null;
  micError: MicError | null = null;
  po33File: File | null = null;
  name = '';
  askDiscard = false;
  private leaving: (() => void) | null = null;
  private seq = 0;
  private generation = 0;

  constructor(private deps: CaptureDeps) {
    super();
  }


  /** Dialog open or a decode running: the page keeps its cross-sell card away. */
  get busy(): boolean {
    return this.phase !== 'idle' || this.decoding;
  }

  /** Every take of this backup in recording order (a take without a backup included). */
  get backupTakes(): CapturedTake[] {
    const list = [...this.takes];
    if (this.noBackupTake) list.push(this.noBackupTake);
    if (list.length === 0 && this.current) list.push(this.current);
    return list.sort((a, b) => a.seq - b.seq);
  }

  get takeCount(): number {
    return this.takes.length + (this.noBackupTake ? 1 : 0);
  }

  get unkeptMicTake(): boolean {
    return this.current?.source === 'mic' && !this.kept;
  }

  get partial(): boolean {
    return this.result ? isPartialDecode(this.result) : false;
  }

  get card(): TakesCard | null {
    if (this.phase !== 'takes') return null;
    const card = takesCard({
      n: this.takeCount,
      newestNoBackup: this.noBackupTake !== null,
      merge: this.merge,
      partCameThrough: this.part !== null,
      firstTakeSecs: this.takes[0] ? this.takes[0].samples.length / this.takes[0].sampleRate : 0,
    });
    // A take the computer starved lost sound the device did send: that, not the level or
    // the cable, is what the user needs to hear about before playing again.
    const newest = this.backupTakes.at(-1);
    return card && (newest?.gaps || newest?.breaks) ? { ...card, note: captureTexts.starved, noteKind: 'warning' } : card;
  }

  get summary(): string {
    if (!this.result) return '';
    const mic = this.current?.source === 'mic' ? peakOf(this.current.samples) : undefined;
    return resultSummary(this.result, mic);
  }

  /** Several takes came out complete: did the newest alone? */
  get newestWhole(): boolean {
    return this.resultFromTakes && takeWhole(this.merge?.takes[this.takes.length - 1]);
  }

  private clearBackup(): void {
    this.generation++;
    this.takes = [];
    this.noBackupTake = null;
    this.current = null;
    this.decode = null;
    this.merge = null;
    this.part = null;
    this.result = null;
    this.resultFromTakes = false;
    this.kept = false;
    this.stoppedBySilence = false;
    this.error = null;
    this.micError = null;
    this.po33File = null;
    this.askDiscard = false;
    this.leaving = null;
    this.name = '';
  }

  /** The microphone alert's "Dismiss"; also shows a media failure of listing the inputs. */
  dismissMicError(): void {
    this.micError = null;
    this.changed();
  }

  showMicError(error: MicError): void {
    this.micError = error;
    this.changed();
  }

  setName(name: string): void {
    this.name = name;
    this.changed();
  }

  /** Record: a first take starts a fresh backup; `again` (the takes card) keeps the takes. */
  async record(deviceId: string | null, again = false): Promise<void> {
    if (this.deps.recorder.hasRecorder() || this.decoding) return;
    if (again) {
      this.error = null;
      this.micError = null;
      this.noBackupTake = null;
    } else this.clearBackup();
    this.changed();
    try {
      const started = await this.deps.recorder.start(deviceId, () => void this.stopTake(false));
      if (!started) return;
      this.phase = 'recording';
      this.changed();
      this.deps.refreshInputs();
    } catch (error) {
      if (isRefusal(error)) micDenial.set();
      if (isMediaError(error)) {
        const name = (error as { name?: string }).name ?? '';
        const vanished = (name === 'OverconstrainedError' || name === 'ConstraintNotSatisfiedError')
          && !!deviceId && !(await this.deps.inputIsConnected(deviceId).catch(() => true));
        this.micError = vanished ? inputDisconnected() : describeMicError(error);
        if (vanished) this.deps.refreshInputs();
      } else {
        this.error = { title: captureTexts.captureTitle, text: describeFailure('Start recording', error, failureTexts.microphone) };
      }
      this.phase = 'idle';
      this.changed();
    }
  }

  /** The recorder heard nothing during the armed wait. */
  nothingHeard(waitSecs: number): void {
    this.phase = 'failed';
    this.error = { title: captureTexts.nothingHeardTitle, text: captureTexts.nothingHeard(minSec(waitSecs)), nothingHeard: true };
    this.changed();
  }

  async stopTake(bySilence: boolean): Promise<void> {
    let take: TakeChannels | null;
    try {
      take = await this.deps.recorder.stop();
    } catch (error) {
      this.phase = 'failed';
      this.error = { text: describeFailure('Finish recording', error, failureTexts.recording) };
      this.changed();
      return;
    }
    if (!take) return;
    const captured: CapturedTake = {
      samples: take.left, sampleRate: take.sampleRate, source: 'mic', name: recordedTakeName(this.deps.now()), seq: ++this.seq,
      ...(take.gaps ? { gaps: take.gaps } : {}), ...(take.atLimit ? { atLimit: true } : {}),
    };
    this.current = captured;
    this.kept = false;
    this.name = captured.name;
    this.stoppedBySilence = bySilence;
    this.phase = 'processing';
    this.changed();
    await this.decodeMicTake(captured);
  }

  private fail(text: string, title?: string): void {
    this.phase = 'failed';
    this.error = { title, text };
  }

  private async decodeMicTake(take: CapturedTake): Promise<void> {
    const gen = ++this.generation;
    this.decoding = true;
    this.changed();
    try {
      if (this.takes.length === 0) {
        // Kept natively: a partial take is merged below by name, not sent again.
        const decode = await this.deps.decodeTransfer(take.samples, take.sampleRate, { keepTake: true });
        if (gen !== this.generation) return;
        if (decodeIsEmpty(decode)) {
          const trouble = takeTrouble(countBreaks(take), PO32_PROFILE.budgetSecs);
          this.fail(trouble ?? captureTexts.unreadMic, captureTexts.unreadTitle);
          return;
        }
        this.takes = [take];
        this.decode = decode;
        if (isPartialDecode(decode)) {
          const merge = await this.deps.decodeTakes([take]).catch(() => null);
          if (gen !== this.generation) return;
          if (merge?.outcome === 'incomplete') {
            countBreaks(take);
            this.merge = merge;
            this.part = decode;
            this.phase = 'takes';
            return;
          }
        }
        this.result = decode;
        this.resultFromTakes = false;
        this.phase = 'done';
        return;
      }
      const all = [...this.takes, take];
      const merge = await this.deps.decodeTakes(all);
      if (gen !== this.generation) return;
      if (merge.outcome === 'noTransfer') {
        if (merge.noTransferTake === all.length - 1) {
          this.noBackupTake = take;
          this.phase = 'takes';
        } else this.fail(captureTexts.earlierNoBackup);
        return;
      }
      this.takes = all;
      this.merge = merge;
      if (merge.decode) this.part = merge.decode;
      if (merge.outcome === 'complete' && merge.decode) {
        this.result = merge.decode;
        this.resultFromTakes = true;
        this.phase = 'done';
      } else {
        countBreaks(take);
        this.phase = 'takes';
      }
    } catch (error) {
      if (gen === this.generation) {
        const trouble = takeTrouble(countBreaks(take), PO32_PROFILE.budgetSecs);
        if (trouble) this.fail(trouble, captureTexts.unreadTitle);
        else this.fail(describeFailure('Decode takes', error, unreadText(take)), captureTexts.unreadTitle);
      }
    } finally {
      if (gen === this.generation) {
        this.decoding = false;
        this.changed();
      }
    }
  }

  /** "Use Take {n}": the newest take alone. */
  async takeAlone(): Promise<void> {
    const newest = this.takes[this.takes.length - 1];
    if (!newest) return;
    const gen = ++this.generation;
    this.decoding = true;
    this.phase = 'processing';
    this.changed();
    try {
      const decode = await this.deps.decodeTransfer(newest.samples, newest.sampleRate);
      if (gen !== this.generation) return;
      this.result = decode;
      this.resultFromTakes = false;
      this.phase = 'done';
    } catch (error) {
      if (gen === this.generation) this.fail(describeFailure('Decode take', error, failureTexts.recording));
    } finally {
      if (gen === this.generation) {
        this.decoding = false;
        this.changed();
      }
    }
  }

  /** "Use What Came Through". */
  usePart(): void {
    if (!this.part) return;
    this.result = this.part;
    this.resultFromTakes = this.takes.length > 1;
    this.phase = 'done';
    this.changed();
  }

  async openFile(file: File): Promise<void> {
    if (this.deps.recorder.hasRecorder()) return;
    this.clearBackup();
    const gen = this.generation;
    this.decoding = true;
    this.changed();
    try {
      if (this.deps.po33ToolsEnabled()) {
        const bytes = new Uint8Array(await file.arrayBuffer());
        if (gen !== this.generation) return;
        if (await this.deps.isPo33Backup(bytes).catch(() => false)) {
          if (gen !== this.generation) return;
          this.po33File = file;
          this.fail(captureTexts.po33Text, captureTexts.po33Title);
          return;
        }
      }
      const { samples, sampleRate } = await this.deps.decodeAudioFileMono(file);
      if (gen !== this.generation) return;
      this.current = { samples, sampleRate, source: 'file', name: fileTakeName(file.name), seq: ++this.seq };
      this.name = this.current.name;
      this.phase = 'processing';
      this.changed();
      const decode = await this.deps.decodeTransfer(samples, sampleRate);
      if (gen !== this.generation) return;
      if (decodeIsEmpty(decode)) {
        this.fail(captureTexts.unreadFile);
        return;
      }
      this.decode = decode;
      this.result = decode;
      this.phase = 'done';
    } catch (error) {
      if (gen === this.generation) this.fail(describeFailure(`Decode ${file.name}`, error, failureTexts.transferFile));
    } finally {
      if (gen === this.generation) {
        this.decoding = false;
        this.changed();
      }
    }
  }

  /** "Open in PO-33 Backups". */
  openPo33(): void {
    if (!this.po33File) return;
    this.deps.openInPo33(this.po33File);
    this.reset();
  }

  /** Cancel: drops a take being recorded, or abandons the decode's result (the take stays). */
  cancel(): void {
    if (this.deps.recorder.hasRecorder()) this.deps.recorder.abort();
    this.generation++;
    this.decoding = false;
    this.phase = 'idle';
    this.changed();
  }

  /** Closing the dialog, the back action or leaving: asks first when a mic take is unkept. */
  close(): boolean {
    if (this.unkeptMicTake) {
      this.askDiscard = true;
      this.changed();
      return false;
    }
    this.reset();
    return true;
  }

  /** Leaving the page: with an unkept mic take it asks first, and only Discard goes on. */
  askLeave(proceed: () => void): void {
    if (!this.unkeptMicTake) {
      proceed();
      return;
    }
    this.leaving = proceed;
    this.askDiscard = true;
    this.changed();
  }

  keepTake(): void {
    this.askDiscard = false;
    // Keep on a question about leaving stays where it was; on closing, the dialog closes.
    if (this.leaving) this.leaving = null;
    else this.phase = this.phase === 'recording' ? this.phase : 'idle';
    this.changed();
  }

  discard(): void {
    const proceed = this.leaving;
    this.leaving = null;
    this.reset();
    proceed?.();
  }

  startOver(): void {
    this.reset();
  }

  /** "Try Again": a fresh backup. */
  async tryAgain(deviceId: string | null): Promise<void> {
    this.reset();
    await this.record(deviceId);
  }

  reset(): void {
    if (this.deps.recorder.hasRecorder()) this.deps.recorder.abort();
    this.clearBackup();
    this.decoding = false;
    this.phase = 'idle';
    this.changed();
  }

  private fallbackName(word: 'Backup' | 'Capture'): string {
    return this.name.trim() || this.current?.name || `${word} ${dayMonthYear(this.deps.now())}`;
  }

  async saveWavs(): Promise<void> {
    const list = this.backupTakes.filter((t) => t.source === 'mic');
    if (list.length === 0) return;
    const at = this.deps.now();
    let last: string | null = null;
    let lastName = '';
    try {
      for (let i = 0; i < list.length; i++) {
        const fileName = captureWavName(at, i + 1, list.length);
        const written = await this.deps.saveFile(monoWavBlob(list[i].samples, list[i].sampleRate), fileName);
        if (written === 'cancelled') return;
        last = written;
        lastName = fileName;
      }
      this.kept = true;
      const label = list.length > 1 ? `${list.length} takes` : this.deps.writtenName(last, lastName);
      this.deps.statusToast('transfer-capture', this.deps.savedReceipt(last, label), 'done', 10_000);
    } catch (error) {
      this.deps.statusToast('transfer-capture', describeFailure('Save capture WAV', error, failureTexts.saveWav), 'failed');
    } finally {
      this.changed();
    }
  }

  async saveBackup(): Promise<void> {
    if (!this.result) return;
    const name = this.fallbackName('Backup');
    try {
      const snapshot = snapshotFromDecode(this.result, this.deps.studio.kit);
      await this.deps.saveToLibrary(name, 'snapshot', snapshot);
      this.kept = true;
      const patterns = plural(snapshot.patterns.length, 'pattern');
      const both = soundsWithBothEnds(this.result);
      if (both >= 16) this.deps.statusToast('transfer-capture', `Saved backup “${name}” to the Library: all 16 sounds, ${patterns}, tempo and swing.`, 'done');
      else {
        this.deps.statusToast('transfer-capture',
          `Saved backup “${name}” to the Library: ${both} of 16 sounds, ${patterns}, tempo and swing. Where a sound's A or B didn't come through, it keeps the Studio's current settings.`,
          'partial');
      }
    } catch (error) {
      this.deps.statusToast('transfer-capture', describeFailure('Save capture backup', error, failureTexts.saveLibrary(name)), 'failed');
    } finally {
      this.changed();
    }
  }

  async saveKit(): Promise<void> {
    const result = this.result;
    if (!result) return;
    const name = this.fallbackName('Capture');
    try {
      const { instruments } = kitSnapshotFromDecode(result);
      await this.deps.saveToLibrary(name, 'kit', { instruments });
      if ((result.patterns ?? []).length === 0 && !result.state && !isPartialDecode(result)) this.kept = true;
      this.deps.statusToast('transfer-capture', `Saved kit “${name}” to the Library: ${plural(distinctSounds(result), 'sound')} recovered.`, 'done');
    } catch (error) {
      this.deps.statusToast('transfer-capture', describeFailure('Save capture kit', error, failureTexts.saveLibrary(name)), 'failed');
    } finally {
      this.changed();
    }
  }

  async loadInStudio(): Promise<void> {
    const result = this.result;
    if (!result) return;
    if (this.takes.length > 1 || this.resultFromTakes || !this.current) {
      this.deps.studio.loadDecodeIntoKit(result);
      this.kept = true;
      this.reset();
      this.deps.openStudio();
      return;
    }
    const take = this.current;
    const decoded = await this.deps.studio.decodeSamplesIntoKit(take.samples, take.sampleRate);
    if (!decoded) return;
    this.kept = true;
    this.reset();
    this.deps.openStudio();
  }
}
