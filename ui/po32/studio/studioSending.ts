// The Studio's transfers: its kit, selected sound or current pattern rendered as transfer audio
// (the Transfer page plays it) or saved as a WAV file, and what came back from the device
// loaded into the kit. It reads the Studio through a narrow host and keeps a received transfer
// as one undo step of the document.
import { plural } from '@kestrine/ui';
import type { DecodedTransfer, InstrumentPatch, Params } from '../client/params';
import { UserFacingError, describeFailure, failureTexts } from '@kestrine/app-services';
import type { Pattern, SoundRecord } from '../kit';
import { SOUNDS, copySound, docWithDecode, kitSnapshotFromDecode, patternSteps, type StudioDoc } from './studioModel';
import { clamp, type StudioDocument } from './studioDocument';
import type { StudioState } from './studioState';

export type TransferKind = 'kit' | 'sound' | 'pattern';

/** The WAV file a transfer is saved as, for the Studio's selected sound and current pattern. */
export function transferFileName(kind: TransferKind, sound: number, pattern: number): string {
  if (kind === 'kit') return 'po32-kit.wav';
  if (kind === 'sound') return `po32-inst-${sound}.wav`;
  return `po32-pattern-${pattern}.wav`;
}

const EXPORT_LABELS: Record<TransferKind, string> = { kit: 'Export kit WAV', sound: 'Export instrument WAV', pattern: 'Export pattern WAV' };

export interface SendingDeps {
  renderKit(instruments: InstrumentPatch[]): Promise<Float32Array>;
  renderInstrument(instrument: number, left: Params, right: Params, morph?: number | null): Promise<Float32Array>;
  renderPattern(steps: ReturnType<typeof patternSteps>, patternNumber: number, tempo: number, swingTimes12: number, morph?: number | null): Promise<Float32Array>;
  decodeTransfer(samples: ArrayLike<number>, sampleRate?: number): Promise<DecodedTransfer>;
  saveTransferWav(samples: Float32Array, fileName: string): Promise<'cancelled' | { receipt: string }>;
  statusToast(id: string, text: string, state?: 'done' | 'partial' | 'failed', timeoutMs?: number): void;
  hideNotice(id: string): void;
}

/** What sending reads and sets of the Studio's state. */
export type SendingHost = Pick<StudioState,
  'doc' | 'selected' | 'patternNumber' | 'morph' | 'instrument' | 'currentPattern' | 'tempo'
  | 'setStatus' | 'clearStatus' | 'beginBusy'>;

/** A received transfer is one undo step of the document. */
export type SendingEdits = Pick<StudioDocument, 'record' | 'edited'>;

export class StudioSending {
  constructor(
    private readonly host: SendingHost,
    private readonly edits: SendingEdits,
    private readonly deps: SendingDeps,
  ) {}

  // ---- what sending uses of the Studio -------------------------------------------------------

  private get doc(): StudioDoc {
    return this.host.doc;
  }
  private set doc(doc: StudioDoc) {
    this.host.doc = doc;
  }
  private get selected(): number {
    return this.host.selected;
  }
  private get patternNumber(): number {
    return this.host.patternNumber;
  }
  private get morph(): number {
    return this.host.morph;
  }
  private get instrument(): SoundRecord {
    return this.host.instrument;
  }
  private get currentPattern(): Pattern {
    return this.host.currentPattern;
  }
  private get tempo(): number {
    return this.host.tempo;
  }
  private setStatus(text: string, failed = false): void {
    this.host.setStatus(text, failed);
  }
  private clearStatus(text: string): void {
    this.host.clearStatus(text);
  }
  private beginBusy(): () => void {
    return this.host.beginBusy();
  }
  private record(): void {
    this.edits.record();
  }
  private edited(): void {
    this.edits.edited();
  }

  // ---- the Studio's transfers ---------------------------------------------------------------

  renderTransfer(kind: TransferKind): Promise<Float32Array> {
    if (kind === 'kit') {
      return this.deps.renderKit(this.doc.kit.map((s) => ({ instrument: s.instrument, left: s.left, right: s.right, morph: this.morph })));
    }
    if (kind === 'sound') {
      const s = this.instrument;
      return this.deps.renderInstrument(s.instrument, s.left, s.right, this.morph);
    }
    const n = this.patternNumber;
    const steps = patternSteps(this.currentPattern);
    if (steps.length === 0) return Promise.reject(new UserFacingError(`Pattern ${n} is empty. Turn some steps on first.`));
    return this.deps.renderPattern(steps, n - 1, this.tempo, this.doc.swing, this.morph);
  }

  /** Saves a transfer as a WAV (the send itself plays from the Transfer page's dialog). */
  async exportTransferWav(kind: TransferKind): Promise<void> {
    const label = EXPORT_LABELS[kind];
    const fileName = transferFileName(kind, this.selected + 1, this.patternNumber);
    const end = this.beginBusy();
    const busyText = `${label}...`;
    this.setStatus(busyText);
    try {
      const samples = await this.renderTransfer(kind);
      const saved = await this.deps.saveTransferWav(samples, fileName);
      if (saved === 'cancelled') this.deps.hideNotice('transfer-wav-export');
      else this.deps.statusToast('transfer-wav-export', saved.receipt, 'done', 10000);
      this.clearStatus(busyText);
    } catch (error) {
      const text = describeFailure(label, error, failureTexts.saveWav);
      this.clearStatus(busyText);
      this.deps.statusToast('transfer-wav-export', text, 'failed');
    } finally {
      end();
    }
  }

  // ---- loading what came back from the device ------------------------------------------------

  loadDecodeIntoKit(decode: DecodedTransfer): void {
    const patches = decode.patches ?? [];
    if ((decode.patterns ?? []).length > 0 || decode.state) {
      const carried = (decode.patterns ?? []).length;
      this.record();
      this.doc = docWithDecode(this.doc, decode);
      // With the state came the timing: open where the received chain starts, so the tempo
      // shown and played is the one received. A pattern alone leaves the Studio where it is.
      const opened = decode.state ? this.doc.chain[0] : undefined;
      if (opened !== undefined) this.host.patternNumber = opened;
      this.edited();
      const both = new Set<number>();
      for (let n = 1; n <= SOUNDS; n++) {
        const sides = new Set(patches.filter((p) => clamp(Math.round(p.instrument), 1, SOUNDS) === n).map((p) => p.side));
        if (sides.has(0) && sides.has(1)) both.add(n);
      }
      const patternText = plural(carried, 'pattern');
      const timing = decode.state ? ', and the timing came through' : '';
      if (both.size < SOUNDS) {
        this.deps.statusToast('transfer-decode', `Loaded ${both.size} of 16 sounds and ${patternText} into the Studio${timing}. The rest keep their Studio settings.`, 'partial');
      } else {
        this.deps.statusToast('transfer-decode', `Loaded 16 sounds and ${patternText} into the Studio${timing}.`, 'done');
      }
    } else if (patches.length === 0) {
      this.deps.statusToast('transfer-decode', 'I found no PO-32 sounds in that recording. The Studio hasn\'t changed.', 'failed');
    } else {
      this.record();
      const kit = kitSnapshotFromDecode(decode).instruments;
      const next = [...this.doc.kit];
      const touched = new Set<number>();
      for (const patch of patches) {
        const n = clamp(Math.round(patch.instrument), 1, SOUNDS);
        touched.add(n);
        const sound = copySound(next[n - 1]);
        if (patch.side === 0) sound.left = kit[n - 1].left;
        else sound.right = kit[n - 1].right;
        delete sound.pitch;
        next[n - 1] = sound;
      }
      this.doc = { ...this.doc, kit: next };
      this.edited();
      this.deps.statusToast('transfer-decode', `Loaded ${plural(touched.size, 'sound')} from the recording into the Studio.`, 'done');
    }
    this.clearStatus('Decoding capture...');
  }

  async decodeSamplesIntoKit(samples: ArrayLike<number>, sampleRate: number, stillWanted: () => boolean = () => true): Promise<DecodedTransfer | null> {
    const end = this.beginBusy();
    this.setStatus('Decoding capture...');
    try {
      const decode = await this.deps.decodeTransfer(samples, sampleRate);
      if (!stillWanted()) {
        this.clearStatus('Decoding capture...');
        return null;
      }
      this.loadDecodeIntoKit(decode);
      return decode;
    } catch (error) {
      if (stillWanted()) {
        this.clearStatus('Decoding capture...');
        this.deps.statusToast('transfer-decode', describeFailure('Decode', error, failureTexts.recording), 'failed');
      }
      return null;
    } finally {
      end();
    }
  }
}
