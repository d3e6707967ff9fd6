// What Back Up a PO-33 holds between renders: the shapes the page reads, the platform it
// talks to (`FlowDeps`), and the one state record every part of the flow works on.
import { Versioned } from '@kestrine/native';
import type { MicError, TakeChannels } from '@kestrine/capture';
import type { DecodedBackup } from '../engine';
import type { BackupFields, PendingTake, Po33BackupRecord } from '../store';
import type { CheckResult, Notice } from './backupLogic';
import { PendingStore } from './pendingTakes';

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

export const idsOf = (takes: readonly PendingTake[]) => takes.flatMap((t) => (t.id === undefined ? [] : [t.id]));

/** The flow's state, read by the page and changed by the flow's parts; `changed` tells the page. */
export abstract class FlowState extends Versioned {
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
  /** The download folder the failed save could not make, named beside the alert. */
  saveWavFolder: string | null = null;
  /** The last take's WAV, kept for Save Recording WAV until a new take starts. */
  lastTakeWav: Uint8Array | null = null;
  lastTakeHandled = true;
  leaveAsk: LeaveAsk | null = null;
  closeAsk: { startOver: boolean; deviceId: string | null } | null = null;
  check: CheckState | null = null;

  /** Bumped by every new take, read or cancel: an older one's late answer is dropped. */
  generation = 0;
  readonly pending: PendingStore;

  constructor(public deps: FlowDeps) {
    super();
    this.pending = new PendingStore(() => this.deps);
  }

  /** Stop, by the user, the silence stop or a full spool: a take's recorder calls this when full. */
  abstract stopTake(bySilence: boolean): Promise<void>;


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
}
