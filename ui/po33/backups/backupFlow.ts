// Back Up a PO-33: records or opens a backup, reads it (merging up to three takes kept by
// the native side), keeps unfinished takes between visits, and saves the result. The page
// draws this state; everything that talks to the platform comes in through `FlowDeps`.
import {
  STARVED_TEXT, describeMicError, inputDisconnected, isMediaError, isRefusal, micDenial, minSec, type MicError, type TakeChannels,
} from '@kestrine/capture';
import { asPo33Error, type DecodedBackup } from '../engine';
import { stereoVerdict } from '../capture/stereo';
import { InputRateError, MonoInputError } from '../capture/stereoRecorder';
import type { BackupFields, PendingTake, Po33BackupRecord } from '../store';
import {
  compareBodies, compressedKind, decodeFailureNotice, ensureTakeIds, joinTakeWavs, lengthFailure, restoreSeconds, usedStretches,
  verifyJoinedWav, type CheckResult, type Notice,
} from './backupLogic';
import { checkTexts, defaultBackupName, fileStamp, pageTexts, po33CodeText } from './texts';

export const TAKE_LIMIT = 3;

export interface ReadResult {
  wav: Uint8Array;
  source: 'recording' | 'file';
  name: string;
  decoded: DecodedBackup;
  fromTakes?: { count: number; restore: boolean };
}

export type CardKind = 'more' | 'resume' | 'missing' | 'limit' | 'different' | 'nobackup' | 'unaligned';

export interface TakesCard {
  kind: CardKind;
  /** The take just recorded (nobackup, unaligned). */
  latest?: PendingTake;
  text?: string;
  keepFailed?: boolean;
}

export interface MergeView {
  wav: Uint8Array | null;
  used: [number, number][][];
}

export interface FlowRecorder {
  start(deviceId: string | null, onFull?: () => void): Promise<boolean>;
  stop(): Promise<TakeChannels | null>;
  abort(): void;
  hasRecorder(): boolean;
  isRecording(): boolean;
}

export interface FlowDeps {
  recorder: FlowRecorder;
  /** Seconds since the take started counting. */
  elapsed(): number;
  decodeTakeWav(wav: Uint8Array, keptIds: readonly number[]): Promise<DecodedBackup>;
  decodeBackupWav(wav: Uint8Array): Promise<DecodedBackup>;
  discardTakes(ids: readonly number[]): Promise<void>;
  encodeStereoWav(left: Float32Array, right: Float32Array, rate: number): Uint8Array;
  saveBackup(fields: BackupFields, recording: Uint8Array | null, rawBody: Uint8Array, takes?: readonly Uint8Array[]): Promise<Po33BackupRecord>;
  savePendingTakes(takes: readonly PendingTake[], written: ReadonlySet<number>): Promise<void>;
  loadPendingTakes(): Promise<PendingTake[]>;
  clearPendingTakes(): Promise<void>;
  detectPo32(file: File): Promise<boolean>;
  readFile(file: Blob): Promise<Uint8Array>;
  saveFile(blob: Blob, fileName: string): Promise<string | null | 'cancelled'>;
  savedReceipt(path: string | null, label: string): string;
  writtenName(path: string | null, fileName: string): string;
  statusToast(id: string, text: string, state?: 'done' | 'partial' | 'failed', timeoutMs?: number): void;
  inputIsConnected(deviceId: string): Promise<boolean>;
  refreshInputs(): void;
  log(level: 'error' | 'warn' | 'info', message: string): void;
  now(): Date;
  /** Hands a PO-32 recording to Transfer & Import (devices, active device, route). */
  openInTransfer(file: File): void;
  /** A backup was saved; the page lists and selects it. */
  onSaved(record: Po33BackupRecord): void;
}

export type FlowPhase = 'idle' | 'processing' | 'done' | 'takes' | 'failed';

export interface CheckState {
  restoreSecs: number;
  sent: Uint8Array;
  comparing: boolean;
  result: CheckResult | null;
  /** A start failure told as a check input failure. */
  error: string | null;
  mediaError: MicError | null;
}

export interface LeaveAsk {
  kind: 'recording' | 'take';
  proceed(): void;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const idsOf = (takes: readonly PendingTake[]) => takes.flatMap((t) => (t.id === undefined ? [] : [t.id]));

export class BackupFlow {
  mode: 'backup' | 'check' = 'backup';
  dialogOpen = false;
  stopping = false;
  decoding = false;
  source: 'recording' | 'file' = 'recording';
  stoppedBySilence = false;
  takeSecs: number | null = null;
  result: ReadResult | null = null;
  saved = false;
  saving = false;
  saveError: Notice | null = null;
  /** Take number of a take that read alone after earlier ones. */
  aloneTake: number | null = null;
  /** Input gaps of the take behind the result (or the failed read). */
  gaps = 0;
  chain: PendingTake[] = [];
  aside: PendingTake[] = [];
  card: TakesCard | null = null;
  mergeView: MergeView | null = null;
  keepFailed = false;
  notice: Notice | null = null;
  po32File: File | null = null;
  micError: MicError | null = null;
  saveWavAlert = false;
  /** The last take's WAV, kept for Save Recording WAV until a new take starts. */
  lastTakeWav: Uint8Array | null = null;
  lastTakeHandled = true;
  leaveAsk: LeaveAsk | null = null;
  closeAsk: { startOver: boolean; deviceId: string | null } | null = null;
  check: CheckState | null = null;
  version = 0;

  private generation = 0;
  private takesGeneration = 0;
  private written = new Set<number>();
  private queue: Promise<unknown> = Promise.resolve();
  private listeners = new Set<() => void>();

  constructor(private deps: FlowDeps) {}

  /** Callbacks change with the page's renders; the flow keeps the newest. */
  update(deps: FlowDeps): void {
    this.deps = deps;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getVersion = () => this.version;

  private changed(): void {
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }

  // ---- What the page shows -----------------------------------------------------------

  get phase(): FlowPhase {
    if (this.stopping || (this.decoding && !this.result)) return 'processing';
    if ((this.notice && this.notice.kind !== 'save') || this.po32File) return 'failed';
    if (this.result && !this.saved) return 'done';
    if (this.card) return 'takes';
    return 'idle';
  }

  /** The number the next (or current) take gets. */
  get takeNumber(): number {
    return this.chain.length + this.aside.length + 1;
  }

  get busy(): boolean {
    return this.deps.recorder.hasRecorder() || this.decoding || this.stopping;
  }

  /** What makes Record, Discard Take and leaving the page ask first. */
  get unsavedWork(): boolean {
    return (this.deps.recorder.isRecording() && this.mode === 'backup') || this.stopping || (this.result !== null && !this.saved)
      || (this.lastTakeWav !== null && !this.lastTakeHandled) || this.keepFailed;
  }

  /** Every take Save Takes as WAVs writes, in order. */
  get listedTakes(): Uint8Array[] {
    const list = [...this.aside, ...this.chain].map((t) => t.wav);
    const latest = this.card?.latest;
    if (latest) list.push(latest.wav);
    if (this.result && !this.result.fromTakes && this.aloneTake !== null) list.push(this.result.wav);
    return list;
  }

  // ---- Recording ----------------------------------------------------------------------

  /** Record: kept takes show their card first; unsaved work asks first. */
  async record(deviceId: string | null): Promise<void> {
    if (this.busy) return;
    if (this.chain.length > 0 && !this.result) {
      this.card ??= { kind: this.chain.length >= TAKE_LIMIT ? 'limit' : 'resume' };
      this.dialogOpen = true;
      this.changed();
      return;
    }
    if (this.unsavedWork) {
      this.leaveAsk = {
        kind: 'take',
        proceed: () => {
          this.dropResult();
          void this.recordTake(deviceId);
        },
      };
      this.changed();
      return;
    }
    await this.recordTake(deviceId);
  }

  /** Starts a take at once (the card's Record Take, Try Again, Start Over). */
  async recordTake(deviceId: string | null): Promise<void> {
    if (this.busy) return;
    this.generation++;
    this.notice = null;
    this.po32File = null;
    this.micError = null;
    this.saveError = null;
    this.saveWavAlert = false;
    this.stoppedBySilence = false;
    this.takeSecs = null;
    this.gaps = 0;
    if (this.result && (this.saved || this.mode === 'backup')) this.forgetResult();
    this.lastTakeWav = null;
    this.lastTakeHandled = true;
    this.changed();
    try {
      const started = await this.deps.recorder.start(deviceId, () => void this.stopTake(false));
      if (!started) return;
      this.dialogOpen = true;
      this.deps.refreshInputs();
    } catch (error) {
      await this.startFailed(error, deviceId);
    }
    this.changed();
  }

  private async startFailed(error: unknown, deviceId: string | null): Promise<void> {
    if (isRefusal(error)) micDenial.set();
    let notice: Notice | null = null;
    let mic: MicError | null = null;
    if (error instanceof MonoInputError) notice = { text: pageTexts.monoInput, kind: 'other' };
    else if (error instanceof InputRateError) notice = { text: pageTexts.inputRate(error.sampleRate), kind: 'other' };
    else if (isMediaError(error)) {
      const name = (error as { name?: string }).name ?? '';
      const vanished = (name === 'OverconstrainedError' || name === 'ConstraintNotSatisfiedError')
        && !!deviceId && !(await this.deps.inputIsConnected(deviceId).catch(() => true));
      mic = vanished ? inputDisconnected() : describeMicError(error);
      if (vanished) this.deps.refreshInputs();
    } else {
      this.deps.log('error', `PO-33 recording did not start: ${message(error)}`);
      notice = { text: pageTexts.startFailed, kind: 'other' };
    }
    if (this.mode === 'check' && this.check) {
      if (mic) this.check.mediaError = mic;
      else if (notice) this.check.error = error instanceof MonoInputError ? checkTexts.input('mono') : notice.text;
      return;
    }
    this.micError = mic;
    this.notice = notice;
    if (notice) this.dialogOpen = true;
  }

  /** The armed wait ran out. */
  nothingHeard(waitSecs: number): void {
    if (this.mode === 'check' && this.check) {
      this.check.result = lengthFailure(0, this.check.restoreSecs, true);
    } else {
      this.notice = { text: pageTexts.nothingHeard(minSec(waitSecs)), kind: 'nothing' };
      this.dialogOpen = true;
    }
    this.changed();
  }

  /** Stop, by the user, the silence stop or a full spool. */
  async stopTake(bySilence: boolean): Promise<void> {
    if (this.stopping || !this.deps.recorder.isRecording()) return;
    if (this.mode === 'check') return this.stopCheck(bySilence);
    this.stopping = true;
    this.stoppedBySilence = bySilence;
    const gen = ++this.generation;
    this.changed();
    let take: TakeChannels | null;
    try {
      take = await this.deps.recorder.stop();
    } catch (error) {
      this.deps.log('error', `PO-33 recording did not finish: ${message(error)}`);
      this.stopping = false;
      this.notice = { text: pageTexts.finishFailed, kind: 'other' };
      this.changed();
      return;
    }
    if (!take) {
      this.stopping = false;
      this.changed();
      return;
    }
    try {
      await this.readTake(take, gen);
    } catch (error) {
      this.deps.log('error', `PO-33 recording did not finish: ${message(error)}`);
      if (gen === this.generation) this.notice = { text: pageTexts.finishFailed, kind: 'other' };
    } finally {
      this.stopping = false;
      this.decoding = false;
      this.changed();
    }
  }

  private async readTake(take: TakeChannels, gen: number): Promise<void> {
    const gaps = take.gaps ?? 0;
    this.gaps = gaps;
    if (gaps > 0) this.deps.log('warn', `PO-33 take: the input skipped ${gaps} time(s)`);
    const n = Math.min(take.left.length, take.right.length);
    const left = take.left.subarray(0, n);
    const right = take.right.subarray(0, n);
    const wav = this.deps.encodeStereoWav(left, right, take.sampleRate);
    this.lastTakeWav = wav;
    this.lastTakeHandled = false;
    this.takeSecs = n / take.sampleRate;
    this.source = 'recording';
    const verdict = stereoVerdict(left, right);
    const latest: PendingTake = { wav, seconds: this.takeSecs, recordedAt: this.deps.now().getTime() };
    if (verdict !== 'stereo') {
      if (this.chain.length > 0) {
        this.card = { kind: 'nobackup', latest, ...(verdict === 'silent' ? {} : { text: po33CodeText(verdict) }) };
      } else {
        this.notice = { text: po33CodeText(verdict === 'silent' ? 'no-signal' : verdict), kind: 'other' };
        if (verdict !== 'silent') void this.tryPo32(wav, defaultBackupName(this.deps.now()), gen);
      }
      return;
    }
    this.decoding = true;
    this.stopping = false;
    this.changed();
    await this.decodeTake(latest, defaultBackupName(this.deps.now()), gen);
  }

  // ---- Takes ------------------------------------------------------------------------------

  private async decodeTake(T: PendingTake, name: string, gen: number): Promise<void> {
    const number = this.takeNumber;
    const chain = this.chain;
    let decoded: DecodedBackup;
    try {
      await ensureTakeIds(chain, this.deps.decodeTakeWav);
      try {
        decoded = await this.deps.decodeTakeWav(T.wav, idsOf(chain));
      } catch (err) {
        if (asPo33Error(err).code !== 'take-missing') throw err;
        // The native side forgot a kept take: send them all again, once.
        for (const t of chain) delete t.id;
        await ensureTakeIds(chain, this.deps.decodeTakeWav);
        decoded = await this.deps.decodeTakeWav(T.wav, idsOf(chain));
      }
    } catch (err) {
      if (gen !== this.generation) return;
      await this.takeFailed(T, asPo33Error(err));
      return;
    }
    if (gen !== this.generation) return;
    this.card = null;
    if (!decoded.merge) {
      this.result = { wav: T.wav, source: 'recording', name, decoded };
      this.aloneTake = number >= 2 ? number : null;
      return;
    }
    this.chain = [...chain, { ...T, id: decoded.merge.takes[decoded.merge.takes.length - 1] }];
    this.lastTakeHandled = true;
    void this.storePending();
    await this.showJoined(decoded, name, gen);
  }

  private async takeFailed(T: PendingTake, e: ReturnType<typeof asPo33Error>): Promise<void> {
    const k = e.take;
    if (this.chain.length === 0 && this.aside.length === 0) {
      if (k === undefined) {
        this.notice = decodeFailureNotice(e, 'recording', this.gaps, (m) => this.deps.log('error', m));
        void this.tryPo32(T.wav, defaultBackupName(this.deps.now()), this.generation);
        return;
      }
      // A recording that went through a codec or filter: another play the same way can't
      // help, so say why. With input gaps counted, the gaps may be what failed it: keep it.
      if (e.code === 'compressed' && this.gaps === 0) {
        void this.deps.discardTakes([k]);
        this.notice = decodeFailureNotice(e, 'recording', this.gaps, (m) => this.deps.log('error', m));
        return;
      }
      this.chain = [{ ...T, id: k }];
      await this.keepCard({ kind: 'more' });
      return;
    }
    if (e.code === 'takes-incomplete' && k !== undefined) {
      this.chain = [...this.chain, { ...T, id: k }];
      await this.keepCard({ kind: this.chain.length >= TAKE_LIMIT ? 'limit' : 'missing' });
      return;
    }
    if (e.code === 'takes-disagree' && k !== undefined) {
      void this.deps.discardTakes(idsOf(this.chain));
      this.aside = [...this.aside, ...this.chain.map(({ id: _id, ...t }) => ({ ...t, setAside: true }))];
      this.chain = [{ ...T, id: k }];
      await this.keepCard({ kind: 'different' });
      return;
    }
    if (k !== undefined) void this.deps.discardTakes([k]);
    if (e.code === 'takes-unaligned') this.card = { kind: 'unaligned', latest: T };
    else {
      const quiet = e.code === 'no-signal' || e.code === 'not-found';
      const text = quiet ? undefined : decodeFailureNotice(e, 'recording', this.gaps, (m) => this.deps.log('error', m)).text;
      this.card = { kind: 'nobackup', latest: T, ...(text ? { text } : {}) };
    }
  }

  /** Stores the kept takes, then shows a card that keeps them. */
  private async keepCard(card: TakesCard): Promise<void> {
    const kept = await this.storePending();
    if (kept) this.lastTakeHandled = true;
    this.card = kept ? card : { ...card, keepFailed: true };
  }

  /** The set-aside takes and the chain as pending takes, one write at a time. */
  storePending(): Promise<boolean> {
    const gen = this.takesGeneration;
    const list = [...this.aside.map((t) => ({ ...t, setAside: true })), ...this.chain].sort((a, b) => a.recordedAt - b.recordedAt);
    const write = this.queue.then(async () => {
      if (gen !== this.takesGeneration) return true;
      try {
        await this.deps.savePendingTakes(list, this.written);
        for (const t of list) this.written.add(t.recordedAt);
        return true;
      } catch (error) {
        this.deps.log('error', `PO-33 take could not be kept: ${message(error)}`);
        if (gen === this.takesGeneration) this.keepFailed = true;
        this.changed();
        return false;
      }
    });
    this.queue = write;
    return write;
  }

  private async showJoined(merged: DecodedBackup, name: string, gen: number): Promise<void> {
    const spans = merged.merge?.joined ?? [];
    const wavs = new Map(this.chain.map((t) => [t.id as number, t.wav]));
    const joined = await verifyJoinedWav(joinTakeWavs(wavs, spans), merged.rawBody, this.deps.decodeBackupWav);
    if (gen !== this.generation) return;
    this.mergeView = { wav: joined, used: usedStretches(this.chain, spans, merged.report.sampleRate) };
    this.result = {
      wav: joined ?? this.chain[this.chain.length - 1].wav,
      source: 'recording',
      name,
      decoded: merged,
      fromTakes: { count: this.chain.length, restore: joined !== null },
    };
    this.aloneTake = null;
    this.card = null;
  }

  /** On mount without kept takes: the takes kept from an earlier visit. */
  async resumePending(): Promise<void> {
    if (this.chain.length > 0 || this.busy) return;
    let takes: PendingTake[];
    try {
      takes = await this.deps.loadPendingTakes();
    } catch {
      takes = [];
    }
    if (this.chain.length > 0 || this.busy) return;
    for (const t of takes) this.written.add(t.recordedAt);
    this.chain = takes.filter((t) => !t.setAside);
    this.aside = takes.filter((t) => t.setAside);
    if (this.chain.length === 0) {
      this.changed();
      return;
    }
    this.dialogOpen = true;
    const gen = ++this.generation;
    if (this.chain.length >= 2) {
      this.decoding = true;
      this.changed();
      try {
        const merged = await ensureTakeIds(this.chain, this.deps.decodeTakeWav);
        if (gen !== this.generation) return;
        if (merged) {
          await this.showJoined(merged, defaultBackupName(this.deps.now()), gen);
          return;
        }
      } catch (error) {
        this.deps.log('error', `PO-33 kept takes could not be read again: ${message(error)}`);
      } finally {
        this.decoding = false;
        this.changed();
      }
      if (gen !== this.generation) return;
    }
    this.card = { kind: this.chain.length >= TAKE_LIMIT ? 'limit' : 'resume' };
    this.changed();
  }

  /** Forgets both lists, the card and the merge view; the pending files go too. */
  discardAllTakes(): void {
    void this.deps.discardTakes([...idsOf(this.chain), ...idsOf(this.aside)]);
    this.chain = [];
    this.aside = [];
    this.card = null;
    this.mergeView = null;
    this.keepFailed = false;
    this.takesGeneration++;
    this.written = new Set();
    this.queue = this.queue.then(() => this.deps.clearPendingTakes().catch((error: unknown) => {
      this.deps.log('error', `PO-33 takes not cleared: ${message(error)}`);
    }));
    this.changed();
  }

  /** Discard of an unsaved result: one joined from kept takes takes them along, so it doesn't come back. */
  private dropResult(): void {
    const joined = this.result?.fromTakes && !this.saved;
    this.forgetResult();
    if (joined) this.discardAllTakes();
  }

  private forgetResult(): void {
    if (this.result?.fromTakes) this.mergeView = null;
    this.result = null;
    this.saved = false;
    this.aloneTake = null;
    this.saveError = null;
    this.lastTakeWav = null;
    this.lastTakeHandled = true;
  }

  // ---- Trying a PO-32 backup -------------------------------------------------------------

  private async tryPo32(bytes: Uint8Array, name: string, gen: number, file?: File): Promise<void> {
    const offered = file ?? new File([bytes as BlobPart], `${name}.wav`, { type: 'audio/wav' });
    if (!(await this.deps.detectPo32(offered).catch(() => false)) || gen !== this.generation) return;
    this.notice = null;
    this.po32File = offered;
    this.changed();
  }

  openInTransfer(): void {
    const file = this.po32File;
    if (!file) return;
    this.po32File = null;
    this.dialogOpen = false;
    this.changed();
    this.deps.openInTransfer(file);
  }

  // ---- Opening a WAV ----------------------------------------------------------------------

  async openFile(file: File): Promise<void> {
    if (this.busy) return;
    const gen = ++this.generation;
    this.notice = null;
    this.po32File = null;
    this.micError = null;
    this.saveWavAlert = false;
    this.forgetResult();
    this.source = 'file';
    this.gaps = 0;
    this.takeSecs = null;
    this.dialogOpen = true;
    this.decoding = true;
    this.changed();
    try {
      let bytes: Uint8Array;
      try {
        bytes = await this.deps.readFile(file);
      } catch (error) {
        this.deps.log('error', `PO-33 file could not be read: ${message(error)}`);
        if (gen === this.generation) this.notice = { text: pageTexts.fileReadFailed, kind: 'file' };
        return;
      }
      const kind = compressedKind(bytes);
      if (kind) {
        if (gen !== this.generation) return;
        this.notice = { text: pageTexts.compressedFile(kind), kind: 'file' };
        void this.tryPo32(bytes, file.name, gen, file);
        return;
      }
      const name = file.name.replace(/\.[^.]*$/, '') || file.name;
      // The file's length, for the dialog's reading and done lines.
      this.takeSecs = restoreSeconds(bytes) || null;
      this.changed();
      try {
        // Read as a take on its own: a backup that starts but doesn't finish comes back as a
        // kept take (dropped at once), a file with no backup in it at all doesn't, so the
        // notice can say which it was. A whole backup reads as it would as a file.
        const decoded = await this.deps.decodeTakeWav(bytes, []);
        if (gen !== this.generation) return;
        this.result = { wav: bytes, source: 'file', name, decoded };
      } catch (error) {
        const e = asPo33Error(error);
        if (e.take !== undefined) void this.deps.discardTakes([e.take]);
        if (gen !== this.generation) return;
        if (e.take !== undefined && e.code !== 'compressed') this.notice = { text: pageTexts.notFoundFile, kind: 'other' };
        else if (e.code === 'not-found') this.notice = { text: pageTexts.noBackupFile, kind: 'other' };
        else this.notice = decodeFailureNotice(e, 'file', 0, (m) => this.deps.log('error', m));
        void this.tryPo32(bytes, name, gen, file);
      }
    } finally {
      if (gen === this.generation) this.decoding = false;
      this.changed();
    }
  }

  // ---- Saving -------------------------------------------------------------------------------

  async saveResult(nameField: string): Promise<void> {
    const result = this.result;
    if (!result || this.saving || this.saved) return;
    this.saving = true;
    this.changed();
    const { report, inspection, rawBody } = result.decoded;
    const fields: BackupFields = { name: nameField.trim() || result.name, source: result.source, report, inspection };
    let record: Po33BackupRecord;
    try {
      if (result.fromTakes) {
        fields.takes = this.chain.map((t, i) => ({ seconds: t.seconds, bytes: t.wav.length, used: this.mergeView?.used[i] ?? [] }));
        record = await this.deps.saveBackup(fields, result.fromTakes.restore ? result.wav : null, rawBody, this.chain.map((t) => t.wav));
      } else {
        record = await this.deps.saveBackup(fields, result.wav, rawBody);
      }
    } catch (error) {
      this.deps.log('error', `PO-33 backup could not be saved: ${message(error)}`);
      this.saveError = { text: result.source === 'file' ? pageTexts.saveFailedFile : pageTexts.saveFailed, kind: 'save' };
      this.saving = false;
      this.changed();
      return;
    }
    if (result.fromTakes || this.aloneTake !== null) this.discardAllTakes();
    this.saving = false;
    this.saved = true;
    this.saveError = null;
    if (this.notice?.kind === 'save') this.notice = null;
    this.lastTakeWav = null;
    this.lastTakeHandled = true;
    this.dialogOpen = false;
    this.changed();
    this.deps.onSaved(record);
  }

  /** The result's own WAV when recorded, else the last take's. */
  async saveRecordingWav(): Promise<void> {
    const wav = this.result?.source === 'recording' ? this.result.wav : this.lastTakeWav;
    if (!wav) return;
    const fileName = `po33-recording-${fileStamp(this.deps.now())}.wav`;
    try {
      const path = await this.deps.saveFile(new Blob([wav as BlobPart], { type: 'audio/wav' }), fileName);
      if (path === 'cancelled') return;
      this.lastTakeHandled = true;
      if (!this.result) this.lastTakeWav = null;
      this.deps.statusToast('po33-capture', this.deps.savedReceipt(path, this.deps.writtenName(path, fileName)), 'done', 10_000);
    } catch (error) {
      this.deps.log('error', `PO-33 recording WAV could not be saved: ${message(error)}`);
      this.saveWavAlert = true;
    }
    this.changed();
  }

  async saveTakesAsWavs(): Promise<void> {
    const wavs = this.listedTakes;
    if (wavs.length === 0) return;
    const stamp = fileStamp(this.deps.now());
    let last: { path: string | null; name: string } | null = null;
    let count = 0;
    try {
      for (let i = 0; i < wavs.length; i++) {
        const fileName = `po33-recording-${stamp}-take${i + 1}.wav`;
        const path = await this.deps.saveFile(new Blob([wavs[i] as BlobPart], { type: 'audio/wav' }), fileName);
        if (path === 'cancelled') break;
        last = { path, name: this.deps.writtenName(path, fileName) };
        count++;
      }
    } catch (error) {
      this.deps.log('error', `PO-33 take WAVs could not be saved: ${message(error)}`);
      this.saveWavAlert = true;
      this.changed();
      return;
    }
    if (last) {
      if (count === wavs.length) this.keepFailed = false;
      this.deps.statusToast('po33-capture', this.deps.savedReceipt(last.path, count === 1 ? last.name : `${count} takes`), 'done', 10_000);
    }
    this.changed();
  }

  // ---- Closing, leaving -------------------------------------------------------------------

  /** Cancel: aborts a take in lead-in or armed, or abandons a read in progress, and closes. */
  cancel(): void {
    if (this.deps.recorder.isRecording()) this.deps.recorder.abort();
    if (this.decoding || this.stopping) {
      this.generation++;
      this.decoding = false;
    }
    if (this.mode === 'check') {
      this.endCheck();
      return;
    }
    this.dialogOpen = false;
    this.changed();
  }

  /** The dialog's close outside recording: kept takes and unsaved results ask first. */
  closeDialog(): void {
    if (this.mode === 'check') {
      this.endCheck();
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
          this.dropResult();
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
    this.discardAllTakes();
    this.forgetResult();
    this.notice = null;
    if (ask.startOver) void this.recordTake(ask.deviceId);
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
    this.leaveAsk = { kind: 'take', proceed: () => this.dropResult() };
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
        this.dropResult();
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

  dismissNotice(): void {
    this.notice = null;
    this.po32File = null;
    this.changed();
  }

  dismissMicError(): void {
    this.micError = null;
    this.changed();
  }

  dismissSaveWavAlert(): void {
    this.saveWavAlert = false;
    this.changed();
  }

  // ---- Restore check ------------------------------------------------------------------------

  startCheck(restoreSecs: number, sent: Uint8Array): void {
    this.mode = 'check';
    this.check = { restoreSecs, sent, comparing: false, result: null, error: null, mediaError: null };
    this.dialogOpen = true;
    this.changed();
  }

  async recordCheck(deviceId: string | null): Promise<void> {
    if (!this.check || this.busy) return;
    this.check.result = null;
    this.check.error = null;
    this.check.mediaError = null;
    this.generation++;
    this.changed();
    try {
      await this.deps.recorder.start(deviceId, () => void this.stopTake(false));
    } catch (error) {
      await this.startFailed(error, deviceId);
    }
    this.changed();
  }

  private async stopCheck(bySilence: boolean): Promise<void> {
    const check = this.check;
    if (!check) return;
    const elapsed = this.deps.elapsed();
    const gen = ++this.generation;
    this.stopping = true;
    this.changed();
    let result: CheckResult;
    try {
      const take = await this.deps.recorder.stop();
      if (!take) result = lengthFailure(elapsed, check.restoreSecs, bySilence);
      else {
        const n = Math.min(take.left.length, take.right.length);
        const left = take.left.subarray(0, n);
        const right = take.right.subarray(0, n);
        const verdict = stereoVerdict(left, right);
        if (verdict !== 'stereo') result = { kind: 'input', text: checkTexts.input(verdict === 'silent' ? 'no-signal' : verdict) };
        else {
          check.comparing = true;
          this.stopping = false;
          this.changed();
          try {
            const decoded = await this.deps.decodeBackupWav(this.deps.encodeStereoWav(left, right, take.sampleRate));
            result = compareBodies(decoded.rawBody, check.sent, check.restoreSecs);
          } catch (error) {
            this.deps.log('warn', `PO-33 check backup did not decode: ${message(error)}`);
            // Lost input, not the restore, is the likely cause: say so rather than "unreadable".
            const starved = (take.gaps ?? 0) > 0;
            if (starved) this.deps.log('warn', `PO-33 check take: the input skipped ${take.gaps} time(s)`);
            result = starved
              ? { kind: 'input', text: STARVED_TEXT.replace('record again', 'check again') }
              : lengthFailure(elapsed, check.restoreSecs, bySilence);
          }
        }
      }
    } catch (error) {
      this.deps.log('error', `PO-33 check recording did not finish: ${message(error)}`);
      result = lengthFailure(elapsed, check.restoreSecs, bySilence);
    }
    this.stopping = false;
    if (gen !== this.generation || this.check !== check) return;
    check.comparing = false;
    check.result = result;
    this.changed();
  }

  checkAgain(): void {
    if (!this.check) return;
    this.check.result = null;
    this.check.error = null;
    this.check.mediaError = null;
    this.changed();
  }

  endCheck(): void {
    if (this.deps.recorder.hasRecorder()) this.deps.recorder.abort();
    this.generation++;
    this.stopping = false;
    this.mode = 'backup';
    this.check = null;
    this.dialogOpen = false;
    this.changed();
  }
}
