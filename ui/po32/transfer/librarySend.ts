// A Library item handed to the Transfer page: what it sends as, its file name and its audio.
import { type InstrumentPatch, type PatternInput, type Params } from '../client';
import { describeFailure, failureTexts } from '@kestrine/app-services';
import { clampTempo, tempoHint } from '../kit';
import type { LibraryItem, LibraryItemStatus } from '../library/libraryRecords';
import { patternSteps, type StudioSnapshot } from '../studio/studioModel';

export type LibrarySendKind = 'kit' | 'sound' | 'backup';

/** kit -> kit, voice -> sound, snapshot -> backup; patterns are not sendable. */
export function librarySendKind(type: LibraryItem['type']): LibrarySendKind | null {
  if (type === 'kit') return 'kit';
  if (type === 'voice') return 'sound';
  if (type === 'snapshot') return 'backup';
  return null;
}

/** "po32-{kind}-{name}{suffix}.wav" with the name reduced to letters, digits, _ . and -. */
export function libraryFileName(item: Pick<LibraryItem, 'name' | 'type'>, slot: number | null): string {
  const kind = item.type === 'snapshot' ? 'backup' : item.type;
  const name = item.name.replace(/[^A-Za-z0-9_.-]+/g, '-').toLowerCase() || item.type;
  const suffix = item.type === 'voice' ? `-sound-${slot}` : '';
  return `po32-${kind}-${name}${suffix}.wav`;
}

/** The id the transfer player plays a handed-over Library item under. */
export const itemTransferId = (id: string) => `library-${id}`;

export const UNTESTED_RESTORE = 'I haven’t tested restoring a backup on hardware yet, and effects written on the device may not come back.';
export const REPLACE_TITLE = 'Replace What\'s on the PO‑32?';
export const REPLACE_TEXT = 'The restore writes over all 16 sounds on the PO‑32 and every pattern this backup has steps in, and sets the tempo, swing and chain. If you want them back later, back up the PO‑32 first.';
/** "Replace and Restore" is ignored this long after the question opened, so a double press can't restore. */
export const REPLACE_GUARD_MS = 600;

export function deletedText(name: string): string {
  return `“${name}” was deleted, so it can’t be sent. Restore it from the Recycle Bin to send it again.`;
}

export function goneText(name: string): string {
  return `“${name}” is no longer in the Library, so it can’t be sent.`;
}

const morphOf = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

/** The renders an item's transfer audio takes (the PO-32 client's). */
export interface Renderers {
  renderSnapshot(instruments: InstrumentPatch[], patterns: PatternInput[], tempo: number, swingTimes12: number, patternChain?: number[] | null): Promise<Float32Array>;
  renderKit(instruments: InstrumentPatch[]): Promise<Float32Array>;
  renderInstrument(instrument: number, left: Params, right: Params, morph?: number | null): Promise<Float32Array>;
}

/** The tempo a backup sends at: that of the pattern the device plays first. */
export function snapshotSendTempo(snapshot: Pick<StudioSnapshot, 'patterns' | 'patternChain' | 'tempo'>): number {
  const withSteps = snapshot.patterns.filter((p) => patternSteps(p as never).length > 0);
  const firstNumber = snapshot.patternChain?.[0] ?? withSteps[0]?.patternNumber;
  const first = snapshot.patterns.find((p) => p.patternNumber === firstNumber);
  return clampTempo(first?.tempo) ?? clampTempo(snapshot.tempo) ?? 120;
}

type Instrumented = { instrument: number; left: Params; right: Params; morph?: number };

/** The item's transfer audio, for a send and for publishing alike; voices go to the Studio's selected sound. */
export function renderLibraryItem(item: LibraryItem, selectedSound: number, r: Renderers): Promise<Float32Array> | null {
  if (item.type === 'snapshot') {
    const s = item.data as StudioSnapshot;
    const instruments = s.instruments.map((i) => ({ instrument: i.instrument, left: i.left, right: i.right, morph: morphOf(i.morph) }));
    const patterns: PatternInput[] = s.patterns
      .map((p) => ({ patternNumber: p.patternNumber, steps: patternSteps(p as never) }))
      .filter((p) => p.steps.length > 0);
    return r.renderSnapshot(instruments, patterns, snapshotSendTempo(s), Math.round(s.swing ?? 0), s.patternChain ?? null);
  }
  if (item.type === 'kit') {
    const { instruments } = item.data as { instruments: Instrumented[] };
    return r.renderKit(instruments.map((i) => ({ instrument: i.instrument, left: i.left, right: i.right, morph: morphOf(i.morph) })));
  }
  if (item.type === 'voice') {
    const v = item.data as Instrumented;
    return r.renderInstrument(selectedSound, v.left, v.right, morphOf(v.morph));
  }
  return null;
}

/** For a backup whose patterns run at different tempos: the one tempo the device will use. */
export function backupTempoNote(snapshot: Pick<StudioSnapshot, 'patterns' | 'patternChain' | 'tempo'>): string | null {
  const tempos = new Set(snapshot.patterns
    .filter((p) => patternSteps(p as never).length > 0)
    .map((p) => clampTempo(p.tempo) ?? clampTempo(snapshot.tempo) ?? 120));
  if (tempos.size < 2) return null;
  return `Your PO-32 plays every pattern at one tempo. ${tempoHint(snapshotSendTempo(snapshot))}.`;
}

export interface ItemExportDeps {
  status(id: string): Promise<LibraryItemStatus>;
  render(item: LibraryItem, selectedSound: number): Promise<Float32Array> | null;
  save(pcm: Float32Array, fileName: string): Promise<'cancelled' | { receipt: string }>;
}

export type ItemExportOutcome =
  | { saved: string }
  | { cancelled: true }
  | { unavailable: Exclude<LibraryItemStatus, 'live'> }
  | { failed: string };

/**
 * A Library item's transfer audio saved as a WAV: its status is read before the render and
 * again before the save, since it may have been deleted in another window meanwhile. A
 * backup's receipt carries the untested-restore warning.
 */
export async function exportLibraryItemWav(item: LibraryItem, selectedSound: number, deps: ItemExportDeps): Promise<ItemExportOutcome> {
  const kind = librarySendKind(item.type);
  try {
    if (!kind) throw new Error(`a ${item.type} has no transfer audio`);
    const check = async () => {
      const s = await deps.status(item.id);
      return s === 'live' ? null : { unavailable: s };
    };
    const before = await check();
    if (before) return before;
    const pcm = await deps.render(item, selectedSound);
    if (!pcm) throw new Error(`a ${item.type} has no transfer audio`);
    const after = await check();
    if (after) return after;
    const saved = await deps.save(pcm, libraryFileName(item, kind === 'sound' ? selectedSound : null));
    if (saved === 'cancelled') return { cancelled: true };
    return { saved: kind === 'backup' ? `${saved.receipt} ${UNTESTED_RESTORE}` : saved.receipt };
  } catch (error) {
    return { failed: describeFailure('Export library item', error, failureTexts.saveWav) };
  }
}
