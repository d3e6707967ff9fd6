// The least form of the PO-32 services the Network page needs, until the PO-32 Library
// provides them: the Library's records and a kit from a decoded transfer.
import { useEffect, useState } from 'react';
import { po32Client, defaultParams } from '../client';
import { decodeAudioFileMono } from '@kestrine/app-services';
import type { DecodedTransfer, InstrumentPatch, Params } from '../client';
import { listLibraryItems, notifyLibraryChanged, onLibraryChanged, putLibraryItem, type LibraryItem } from '../library/libraryRecords';

export interface KitFromTransfer {
  instruments: InstrumentPatch[];
  recovered: number;
}

/** 16 instruments, each side from the last recovered patch for it, else the default sound. */
export function kitFromTransfer(decoded: DecodedTransfer): KitFromTransfer {
  if (!decoded.patches || decoded.patches.length === 0) throw new Error('no patches recovered');
  const sides: (Params | null)[][] = Array.from({ length: 16 }, () => [null, null]);
  for (const patch of decoded.patches) {
    const index = Math.min(16, Math.max(1, Math.round(patch.instrument))) - 1;
    sides[index][patch.side === 1 ? 1 : 0] = patch.params;
  }
  let recovered = 0;
  const instruments = sides.map(([left, right], i) => {
    if (left || right) recovered++;
    return { instrument: i + 1, left: left ?? defaultParams(), right: right ?? defaultParams(), morph: 0 };
  });
  return { instruments, recovered };
}

export const decodeAudioFileToMono = decodeAudioFileMono;
export const decodeTransfer = (samples: Float32Array, sampleRate: number) => po32Client.decodeTransfer(samples, sampleRate);

function newId(): string {
  return typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
    ? crypto.randomUUID()
    : `id-${Date.now()}-${Math.floor(Math.random() * 1e9)}`;
}

export async function saveLibraryItem(name: string, type: LibraryItem['type'], data: unknown): Promise<LibraryItem> {
  const at = Date.now();
  const record: LibraryItem = {
    id: newId(), name: name.trim() || 'Untitled', type, tags: [], favorite: false, createdAt: at, modifiedAt: at, data,
  };
  await putLibraryItem(record);
  notifyLibraryChanged();
  return record;
}

/** The Library's live records, most recently modified first, and its save. */
export function usePo32Library() {
  const [items, setItems] = useState<LibraryItem[]>([]);
  useEffect(() => {
    let live = true;
    const load = () => listLibraryItems().then((all) => {
      if (live) setItems(all.filter((i) => !i.deletedAt).sort((a, b) => Number(b.modifiedAt ?? 0) - Number(a.modifiedAt ?? 0)));
    }, () => undefined);
    load();
    const off = onLibraryChanged(load);
    return () => { live = false; off(); };
  }, []);
  return { items, save: saveLibraryItem };
}
