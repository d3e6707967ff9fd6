// Sending the Studio's kit, selected sound or current pattern, or a Library item: the send
// state, its phases and the dialog's texts. It plays on the page's transfer player, and its
// progress is where the output is. A newer render or play raises the generation; older
// results are dropped.
import { Listeners } from '@kestrine/native';
import { describeFailure, failureTexts, type TransferPlayback, type TransferPlayer } from '@kestrine/app-services';
import { transferFileName, type TransferKind } from '../studio/studioSending';
import type { LibraryItem, LibraryItemStatus } from '../library/libraryRecords';
import { REPLACE_GUARD_MS, itemTransferId, libraryFileName, librarySendKind } from './librarySend';

export type SendKind = 'kit' | 'sound' | 'pattern' | 'backup';
/** 'interrupted': played to the end, but the output had a gap the device may have missed. */
export type SendPhase = 'ready' | 'sending' | 'done' | 'stopped' | 'interrupted' | 'failed';

export interface SendState {
  phase: SendPhase;
  kind: SendKind;
  what: string;
  id: string;
  slot: number | null;
  pcm: Float32Array | null;
  rendering: boolean;
  fileName: string;
  /** Seconds. */
  elapsed: number;
  error: string | null;
  receipt: string | null;
  exporting: boolean;
  /** The Library item this send plays, or null for the Studio's own choice. */
  itemId: string | null;
  /** When "Replace What's on the PO‑32?" opened (a backup's play asks first), else null. */
  askingReplace: number | null;
}

/** Said instead of "played in full" when the output had a gap during the send. */
export const INTERRUPTED_TEXT = 'The sound was interrupted while sending, so the PO‑32 may have missed part of it. Send it again.';

export const KIND_LABELS: Record<SendKind, string> = { kit: 'Kit', sound: 'Sound', pattern: 'Pattern', backup: 'Backup' };
export const SAMPLE_RATE = 44100;
export const ELAPSED_TICK_MS = 250;

/** Minutes and seconds, as the dialog shows times. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds + 1e-6));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function replaceNote(kind: SendKind, slot: number | null): string | null {
  if (kind === 'kit') return 'This replaces all 16 sounds on the PO‑32. Its patterns stay as they are.';
  if (kind === 'backup') return 'This replaces all 16 sounds on the PO‑32 and every pattern this backup has steps in, and sets the tempo, swing and chain. Other patterns keep their steps.';
  if (slot === null) return null;
  if (kind === 'sound') return `This replaces sound ${slot} on the PO‑32. To send to another sound, select it in the Studio first.`;
  return `This replaces pattern ${slot} on the PO‑32 and sets the tempo, swing, every sound's morph and a chain of just this pattern. Other sound settings stay as they are.`;
}

const CHECK_TEXTS: Record<SendKind, string> = {
  kit: "Play a few sounds on the PO‑32. If they're the new ones, it's in. If not, check receive mode and play it again.",
  sound: "Play the sound on the PO‑32. If it's the new one, it's in. If not, check receive mode and play it again.",
  pattern: "Play the pattern on the PO‑32. If it's the new one, it's in. If not, check receive mode and play it again.",
  backup: "Play a few sounds and patterns on the PO‑32. If they're the backup's, it's in. If not, check receive mode and play it again.",
};

export const LOUD_AUDIO_TITLE = 'Loud Audio';
export const LOUD_AUDIO = 'Transfer audio is a loud, harsh modem sound. Take headphones off before you play it.';
export const READY_STEPS = [
  'Hold it close to the speaker with the volume well up, or run a cable into its line in.',
  'Turn off any EQ or effects.',
];

export interface DialogTexts {
  eyebrow: string;
  title: string;
  subtitle: string;
  content: string | null;
  lcd: string;
  header: [string, string];
  caption: string;
}

export function durationOf(state: SendState): number {
  return state.pcm ? state.pcm.length / SAMPLE_RATE : 0;
}

export function dialogTexts(state: SendState): DialogTexts {
  const Kind = KIND_LABELS[state.kind];
  const kind = Kind.toLowerCase();
  const length = durationOf(state);
  const time = clockText(state.elapsed);
  const eyebrow = 'Send to PO‑32';
  switch (state.phase) {
    case 'sending':
      return {
        eyebrow: `Sending · ${time}`,
        title: `Sending the ${Kind}`,
        subtitle: 'Keep the PO‑32 where it is until the sound stops.',
        content: `Each key is a sixteenth of the send. If the sound cuts out, the PO‑32 can end up with only part of the ${kind}.`,
        lcd: `SEND ${time}`,
        header: [`Sent ${time}`, `Of ${clockText(length)}`],
        caption: 'Sending. Each key is a sixteenth of the send.',
      };
    case 'done':
      return {
        eyebrow,
        title: `${Kind} Sent`,
        subtitle: CHECK_TEXTS[state.kind],
        content: "The PO‑32 doesn't send anything back, so the app can't check what arrived.",
        lcd: `DONE ${clockText(length)}`,
        header: [state.what, 'Played in Full'],
        caption: 'Played in full.',
      };
    case 'stopped':
      return {
        eyebrow,
        title: 'Transfer Stopped',
        subtitle: `The PO‑32 may have only part of the ${kind}. Play it again from the start to send all of it.`,
        content: 'Press acc + sound on the PO‑32 again before you play it.',
        lcd: 'STOP',
        header: [state.what, `Stopped at ${time}`],
        caption: `Stopped at ${time}.`,
      };
    case 'interrupted':
      return {
        eyebrow,
        title: 'Transfer Interrupted',
        subtitle: INTERRUPTED_TEXT,
        content: 'Press acc + sound on the PO‑32 again before you play it.',
        lcd: 'STOP',
        header: [state.what, 'Interrupted'],
        caption: 'Interrupted while sending.',
      };
    case 'failed':
      return {
        eyebrow,
        title: `Couldn't Send the ${Kind}`,
        subtitle: state.error ?? '',
        content: null,
        lcd: 'STOP',
        header: [state.what, ''],
        caption: 'Nothing sent yet.',
      };
    default:
      return {
        eyebrow,
        title: 'Put the PO‑32 in Receive Mode',
        subtitle: 'Press acc + sound on the PO‑32, then press Play Transfer.',
        content: null,
        lcd: 'READY',
        header: [state.what, state.pcm ? `Takes about ${clockText(Math.round(length))}` : 'Preparing'],
        caption: 'Nothing sent yet.',
      };
  }
}

/** How many of the 16 keys the sent share lights. */
export function keysSent(state: SendState): number {
  const length = durationOf(state);
  if (state.phase === 'done') return 16;
  if (length <= 0) return 0;
  return Math.min(16, Math.floor((state.elapsed / length) * 16));
}

/** What the send section offers, for the Studio's selected sound and current pattern. */
export function sendChoice(kind: TransferKind, sound: number, pattern: number): Pick<SendState, 'kind' | 'what' | 'id' | 'slot' | 'fileName'> {
  const fileName = transferFileName(kind, sound, pattern);
  if (kind === 'kit') return { kind, what: 'Kit', id: 'kit', slot: null, fileName };
  if (kind === 'sound') return { kind, what: `Sound ${sound}`, id: `sound-${sound}`, slot: sound, fileName };
  return { kind, what: `Pattern ${pattern}`, id: `pattern-${pattern}`, slot: pattern, fileName };
}

/** What a send reads of the Studio: its selected sound, current pattern and their audio. */
export interface SendHost {
  readonly selected: number;
  readonly patternNumber: number;
  renderTransfer(kind: TransferKind): Promise<Float32Array>;
}

export interface SendDeps {
  /** The page's transfer player. */
  player: Pick<TransferPlayer, 'play'>;
  /** A send played whole. */
  succeeded(): void;
  saveTransferWav(samples: Float32Array, fileName: string): Promise<'cancelled' | { receipt: string }>;
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  /** For a Library item: its status now, and its audio. */
  library?: {
    status(id: string): Promise<LibraryItemStatus>;
    render(item: LibraryItem, selectedSound: number): Promise<Float32Array>;
    /** The item was deleted or is gone: the dialog has closed and the section says why. */
    unavailable(status: Exclude<LibraryItemStatus, 'live'>): void;
  };
}

/** The one send of the page and its dialog's state. */
export class SendSession {
  state: SendState | null = null;
  private generation = 0;
  private ticker: unknown = null;
  private listeners = new Listeners();

  constructor(private readonly host: SendHost, private readonly deps: SendDeps) {}

  subscribe = (fn: () => void): (() => void) => {
    return this.listeners.add(fn);
  };

  getState = (): SendState | null => this.state;

  private set(patch: Partial<SendState>): void {
    if (!this.state) return;
    this.state = { ...this.state, ...patch };
    this.listeners.notify();
  }

  private item: LibraryItem | null = null;
  private playback: TransferPlayback | null = null;

  private failure(error: unknown): string {
    const s = this.state!;
    const what = s.itemId ? `“${s.what}”` : s.kind === 'kit' ? 'the kit' : s.what.toLowerCase();
    return describeFailure(`Send ${s.what}`, error, failureTexts.send(what));
  }

  /** Opens the dialog in phase ready and renders the audio. */
  open(kind: TransferKind): Promise<void> {
    const choice = sendChoice(kind, this.host.selected + 1, this.host.patternNumber);
    this.item = null;
    return this.begin({ ...choice, itemId: null });
  }

  /** Sends a Library item handed over by the Library page. */
  openItem(item: LibraryItem): Promise<void> {
    const kind = librarySendKind(item.type);
    if (!kind) return Promise.resolve();
    const slot = kind === 'sound' ? this.host.selected + 1 : null;
    this.item = item;
    return this.begin({ kind, what: item.name, id: itemTransferId(item.id), slot, fileName: libraryFileName(item, slot), itemId: item.id });
  }

  private begin(choice: Pick<SendState, 'kind' | 'what' | 'id' | 'slot' | 'fileName' | 'itemId'>): Promise<void> {
    this.stopTicker();
    this.generation++;
    this.state = { ...choice, phase: 'ready', pcm: null, rendering: false, elapsed: 0, error: null, receipt: null, exporting: false, askingReplace: null };
    this.listeners.notify();
    return this.render();
  }

  /** A handed-over item must still be live; otherwise the dialog closes and the section says why. */
  private async itemLive(generation: number): Promise<boolean> {
    const lib = this.deps.library;
    if (!this.state?.itemId || !lib) return true;
    const status = await lib.status(this.state.itemId);
    if (generation !== this.generation) return false;
    if (status === 'live') return true;
    this.close();
    lib.unavailable(status);
    return false;
  }

  private async render(): Promise<void> {
    const s = this.state;
    if (!s) return;
    const generation = ++this.generation;
    this.set({ phase: 'ready', rendering: true, error: null, pcm: null });
    try {
      if (s.itemId && !(await this.itemLive(generation))) return;
      const pcm = this.item && this.deps.library
        ? await this.deps.library.render(this.item, this.host.selected + 1)
        : await this.host.renderTransfer(s.kind as TransferKind);
      if (generation !== this.generation) return;
      this.set({ pcm, rendering: false });
    } catch (error) {
      if (generation !== this.generation) return;
      this.set({ phase: 'failed', rendering: false, error: this.failure(error) });
    }
  }

  /** "Play Transfer": a backup asks before it writes over the device. */
  requestPlay(): Promise<void> {
    const s = this.state;
    if (!s?.pcm) return Promise.resolve();
    if (s.kind === 'backup') {
      this.set({ askingReplace: this.deps.now() });
      return Promise.resolve();
    }
    return this.play();
  }

  /** "Replace and Restore": ignored for a moment after the question opened. */
  confirmReplace(): Promise<void> {
    const at = this.state?.askingReplace;
    if (at == null || this.deps.now() - at < REPLACE_GUARD_MS) return Promise.resolve();
    this.set({ askingReplace: null });
    return this.play();
  }

  cancelReplace(): void {
    this.set({ askingReplace: null });
  }

  async play(): Promise<void> {
    const s = this.state;
    if (!s?.pcm) return;
    const pcm = s.pcm;
    const generation = ++this.generation;
    if (s.itemId && !(await this.itemLive(generation))) return;
    const length = pcm.length / SAMPLE_RATE;
    this.stopTicker();
    this.set({ phase: 'sending', elapsed: 0, error: null });
    let playback: TransferPlayback;
    try {
      playback = this.deps.player.play(s.id, { samples: pcm, sampleRate: SAMPLE_RATE });
    } catch (error) {
      this.set({ phase: 'failed', error: this.failure(error) });
      return;
    }
    this.playback = playback;
    const shown = () => Math.min(length, playback.position()?.at ?? 0);
    this.ticker = this.deps.setInterval(() => {
      if (generation === this.generation && this.state?.phase === 'sending') this.set({ elapsed: shown() });
    }, ELAPSED_TICK_MS);
    let outcome: { ended: boolean; interrupted: boolean };
    try {
      outcome = await playback.done;
    } catch (error) {
      if (generation === this.generation) {
        this.stopTicker();
        this.playback = null;
        this.set({ phase: 'failed', error: this.failure(error) });
      }
      return;
    }
    if (generation !== this.generation) return;
    this.stopTicker();
    this.playback = null;
    if (outcome.ended && outcome.interrupted) this.set({ phase: 'interrupted', elapsed: length });
    else if (outcome.ended) {
      this.set({ phase: 'done', elapsed: length });
      this.deps.succeeded();
    }
    // Stopped at the time the dialog showed last.
    else this.set({ phase: 'stopped' });
  }

  stop(): void {
    if (this.state?.phase !== 'sending') return;
    // The playback answers "not ended" and the play above moves to stopped.
    this.playback?.stop();
  }

  tryAgain(): Promise<void> {
    return this.state?.pcm ? this.play() : this.render();
  }

  async exportWav(): Promise<void> {
    const s = this.state;
    if (!s?.pcm) return;
    this.set({ exporting: true, error: null });
    try {
      const saved = await this.deps.saveTransferWav(s.pcm, s.fileName);
      if (this.state !== null && this.state.id === s.id) this.set({ exporting: false, receipt: saved === 'cancelled' ? this.state.receipt : saved.receipt });
    } catch (error) {
      if (this.state !== null && this.state.id === s.id) {
        this.set({ exporting: false, error: describeFailure('Export transfer WAV', error, failureTexts.saveWav) });
      }
    }
  }

  /** Closing stops a running send and clears the state. */
  close(): void {
    const playing = this.playback;
    this.playback = null;
    playing?.stop();
    this.generation++;
    this.stopTicker();
    this.state = null;
    this.listeners.notify();
  }

  private stopTicker(): void {
    if (this.ticker !== null) this.deps.clearInterval(this.ticker);
    this.ticker = null;
  }
}
