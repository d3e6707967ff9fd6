// The Library page's texts and the flows it runs outside React: delete with Undo and
// adding a recorded transfer from a WAV.
import { plural } from '@kestrine/ui';
import { morphParams, type DecodedTransfer, type Params } from '../client';
import { describeFailure, failureTexts, type Playback } from '@kestrine/app-services';
import { kitSnapshotFromDecode, snapshotFromDecode } from '../studio/studioModel';
import type { LibraryItem, LibraryItemType } from './libraryRecords';
import type { RecycleEntry } from '@kestrine/library';
import type { SoundRecord } from '../kit';
import { itemTransferId } from '../transfer/librarySend';

export const TYPE_LABELS: Record<LibraryItemType, string> = { kit: 'Kit', voice: 'Sound', pattern: 'Pattern', snapshot: 'Backup' };
export const TYPE_WORDS: Record<LibraryItemType, string> = { kit: 'kit', voice: 'sound', pattern: 'pattern', snapshot: 'backup' };
export const TYPE_COLORS: Record<LibraryItemType, string> = { kit: 'blue', voice: 'grape', pattern: 'teal', snapshot: 'orange' };
export const TYPE_FILTERS: { value: 'all' | LibraryItemType; label: string }[] = [
  { value: 'all', label: 'All' }, { value: 'kit', label: 'Kits' }, { value: 'voice', label: 'Sounds' },
  { value: 'pattern', label: 'Patterns' }, { value: 'snapshot', label: 'Backups' },
];
export const UNDO_MS = 8000;


export const itemCount = (n: number) => plural(n, 'item');

export const movedText = (name: string) => `Moved “${name}” to the Recycle Bin.`;

// One formatter for every row: toLocaleDateString builds a new one on each call, which
// cost more than the rest of a row's drawing.
let savedFormat: Intl.DateTimeFormat | null = null;

/** "Saved" column: short month and day. */
export function savedDate(ms: number | undefined): string {
  if (!Number.isFinite(ms)) return '';
  savedFormat ??= new Intl.DateTimeFormat('en-GB', { month: 'short', day: 'numeric' });
  return savedFormat.format(ms as number);
}

export function pagerText(page: number, total: number, pageSize: number): string {
  if (total === 0) return '0–0 of 0';
  const first = (page - 1) * pageSize + 1;
  return `${first}–${Math.min(total, page * pageSize)} of ${total}`;
}

/** The empty text when items exist but none match. */
export function noMatchText(search: string, filtersActive: boolean): string {
  const s = search.trim();
  if (s && filtersActive) return `No items match “${s}” with these filters.`;
  if (s) return `No items match “${s}”.`;
  return 'No items match the filters.';
}

/** A file name without its extension. */
export const baseName = (fileName: string) => fileName.replace(/\.[^./\\]*$/, '') || fileName;

/** Distinct (instrument, side) pairs a decode recovered. */
export function distinctPatches(decode: Pick<DecodedTransfer, 'patches'>): number {
  return new Set((decode.patches ?? []).map((p) => `${p.instrument}:${p.side}`)).size;
}

/** What to save for a decoded WAV, and the message that follows. */
export function itemFromDecode(name: string, decode: DecodedTransfer): { type: LibraryItemType; data: unknown; text: (name: string) => string } {
  const early = decode.done ? '' : ' The recording ended early.';
  if ((decode.patterns ?? []).length > 0 || decode.state) {
    const snapshot = snapshotFromDecode(decode, []);
    const x = distinctPatches(decode);
    const missing = x < 32 ? ' Missing sounds use the defaults.' : '';
    return {
      type: 'snapshot',
      data: snapshot,
      text: (n) => `Added “${n}” as a backup: ${x} of 32 sounds and ${plural(snapshot.patterns.length, 'pattern')}.${missing}${early}`,
    };
  }
  const { instruments } = kitSnapshotFromDecode(decode);
  const sounds = new Set((decode.patches ?? []).map((p) => p.instrument)).size;
  return { type: 'kit', data: { instruments }, text: (n) => `Added “${n}” as a kit: ${plural(sounds, 'sound')} recovered.${early}` };
}

export interface AddFromWavDeps {
  decodeAudioFileMono(file: Blob): Promise<{ samples: Float32Array; sampleRate: number }>;
  decodeTransfer(samples: ArrayLike<number>, sampleRate: number): Promise<DecodedTransfer>;
  save(name: string, type: LibraryItemType, data: unknown): Promise<LibraryItem>;
}

/** Reads, decodes and saves one WAV; answers the new item and its message, or the failure text. */
export async function addFromWav(file: File, deps: AddFromWavDeps): Promise<{ item: LibraryItem; text: string } | { error: string }> {
  try {
    const { samples, sampleRate } = await deps.decodeAudioFileMono(file);
    const decode = await deps.decodeTransfer(samples, sampleRate);
    const name = baseName(file.name);
    const planned = itemFromDecode(name, decode);
    const item = await deps.save(name, planned.type, planned.data);
    return { item, text: planned.text(item.name) };
  } catch (error) {
    return { error: describeFailure('Add from file', error, failureTexts.transferFile) };
  }
}

export interface DeleteDeps {
  remove(id: string): Promise<{ item: LibraryItem; entry: RecycleEntry } | null>;
  undoRemove(removed: { entry: RecycleEntry }): Promise<void>;
  /** The notice with its Undo; `undo` runs the restore. */
  showMoved(id: string, text: string, undo: () => Promise<void>): void;
  hideMoved(id: string): void;
  showError(text: string): void;
}

export const restoreFailureText = (name: string) => `I couldn't put “${name}” back from the Recycle Bin. It's still there; restore it from the Recycle Bin page.`;

/**
 * One item into the bin. Each delete has its own notice, so two quick deletes undo separately;
 * a refused restore is reported, never silent.
 */
export async function deleteWithUndo(item: Pick<LibraryItem, 'id' | 'name'>, deps: DeleteDeps): Promise<boolean> {
  let removed: Awaited<ReturnType<DeleteDeps['remove']>>;
  try {
    removed = await deps.remove(item.id);
    if (!removed) throw new Error('the item is no longer in the Library');
  } catch (error) {
    deps.showError(describeFailure('Delete library item', error, failureTexts.deleteItem(item.name)));
    return false;
  }
  const done = removed;
  let undone = false;
  deps.showMoved(item.id, movedText(item.name), async () => {
    if (undone) return;
    undone = true;
    deps.hideMoved(item.id);
    try {
      await deps.undoRemove(done);
    } catch (error) {
      undone = false;
      deps.showError(describeFailure('Undo delete', error, restoreFailureText(item.name)));
    }
  });
  return true;
}

/** A Save Current name: the trimmed field, else the type label and the date ("Kit 13 Dec 2026"). */
export function saveName(field: string, type: LibraryItemType, now: number): string {
  const name = field.trim();
  if (name) return name;
  return `${TYPE_LABELS[type]} ${new Date(now).toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' })}`;
}

export const KIT_HIT_MS = 330;
export const KIT_FADE_MS = 5;
export const STOP_CHECK_MS = 55;

/** A kit audition's hit: at most 330 ms, fading linearly to silence over its last 5 ms. */
export function cutHit(pcm: Float32Array, sampleRate: number): Float32Array {
  const out = pcm.slice(0, Math.min(pcm.length, Math.round(sampleRate * KIT_HIT_MS / 1000)));
  const fade = Math.min(out.length, Math.round(sampleRate * KIT_FADE_MS / 1000));
  for (let i = 0; i < fade; i++) out[out.length - fade + i] *= (fade - 1 - i) / fade;
  return out;
}

export interface AuditionDeps {
  hit(params: Params, velocity: number): Promise<Float32Array>;
  play(pcm: Float32Array): Playback;
  sleep(ms: number): Promise<void>;
  sampleRate: number;
}

type Sound = { left: Params; right: Params; morph?: number };

/** One audition; `stop` silences the sounding hit at once and no further hit follows. */
export class Audition {
  private stopped = false;
  private current: Playback | null = null;

  get isStopped(): boolean {
    return this.stopped;
  }

  stop(): void {
    this.stopped = true;
    this.current?.stop();
    this.current = null;
  }

  /** Plays rendered audio until it ends or the audition stops. */
  async play(pcm: Float32Array, deps: Pick<AuditionDeps, 'play'>): Promise<void> {
    if (this.stopped) return;
    this.current = deps.play(pcm);
    await this.current.done;
  }

  /** One hit of a sound at its morph (0 when absent). */
  async sound(sound: Sound, velocity: number, deps: AuditionDeps): Promise<void> {
    const pcm = await deps.hit(morphParams(sound.left, sound.right, sound.morph ?? 0), velocity);
    await this.play(pcm, deps);
  }

  /** The 16 sounds in order, each cut to 330 ms and followed by a 330 ms wait. */
  async kit(sounds: readonly Sound[], velocity: number, deps: AuditionDeps): Promise<void> {
    for (const sound of sounds.slice(0, 16)) {
      if (this.stopped) return;
      const pcm = await deps.hit(morphParams(sound.left, sound.right, sound.morph ?? 0), velocity);
      if (this.stopped) return;
      this.current = deps.play(cutHit(pcm, deps.sampleRate));
      for (let waited = 0; waited < KIT_HIT_MS && !this.stopped; waited += STOP_CHECK_MS) {
        await deps.sleep(Math.min(STOP_CHECK_MS, KIT_HIT_MS - waited));
      }
    }
  }
}

export type ItemActionId = 'rename' | 'tags' | 'duplicate' | 'send' | 'stop-transfer' | 'export-wav' | 'export-microtonic' | 'delete';

/**
 * The entries of an item's action menu. Kits, sounds and backups can be sent and exported as
 * transfer audio (a sound goes to the Studio's selected sound); kits and backups also as
 * Microtonic presets. While the item's own transfer plays, its send entry stops it.
 */
export function itemMenu(item: Pick<LibraryItem, 'id' | 'type'>, selectedSound: number, transferPlaying: string | null): { id: ItemActionId; label: string; destructive?: boolean }[] {
  const menu: { id: ItemActionId; label: string; destructive?: boolean }[] = [
    { id: 'rename', label: 'Rename' }, { id: 'tags', label: 'Edit Tags' }, { id: 'duplicate', label: 'Duplicate' },
  ];
  if (item.type !== 'pattern') {
    if (transferPlaying === itemTransferId(item.id)) menu.push({ id: 'stop-transfer', label: 'Stop Transfer' });
    else menu.push({ id: 'send', label: item.type === 'voice' ? `Send to Sound ${selectedSound}` : 'Send to PO-32' });
    menu.push({ id: 'export-wav', label: 'Export Transfer WAV' });
  }
  if (item.type === 'kit' || item.type === 'snapshot') menu.push({ id: 'export-microtonic', label: 'Export for Microtonic…' });
  menu.push({ id: 'delete', label: item.type === 'snapshot' ? 'Delete Local Backup' : 'Delete', destructive: true });
  return menu;
}

/** What "Export for Microtonic…" writes for a kit or backup: its sounds and their names. */
export function microtonicExportOf(item: Pick<LibraryItem, 'name' | 'type' | 'data'>): {
  kitName: string; instruments: SoundRecord[]; names: string[]; onlySounds: boolean;
} | null {
  if (item.type !== 'kit' && item.type !== 'snapshot') return null;
  const data = (item.data ?? {}) as { instruments?: unknown; names?: unknown };
  if (!Array.isArray(data.instruments) || data.instruments.length === 0) return null;
  const names = Array.isArray(data.names) ? data.names.map((n) => (typeof n === 'string' ? n : '')) : [];
  return { kitName: item.name, instruments: data.instruments as SoundRecord[], names, onlySounds: item.type === 'snapshot' };
}
