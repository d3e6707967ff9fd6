// The waveform's handles (the trim points and the slice markers): which one is selected, and
// moving, deleting and playing from one with the keyboard.
import { useRef, useState, type KeyboardEvent } from 'react';
import { TRIM_END, TRIM_START, type Marker, type SliceFrames, type SliceModel } from './sliceModel';
import type { SliceAudition } from './useSliceAudition';
import type { SliceView } from './useSliceView';

export const handleName = (id: string, index: number) =>
  id === TRIM_START ? 'Start' : id === TRIM_END ? 'End' : `Marker ${index}`;

export const isTrim = (id: string) => id === TRIM_START || id === TRIM_END;

export interface SliceHandlesInput {
  model: SliceModel;
  bump: () => void;
  view: SliceView;
  markers: readonly Marker[];
  slices: readonly SliceFrames[];
  audition: SliceAudition;
}

export function useSliceHandles({ model, bump, view, markers, slices, audition }: SliceHandlesInput) {
  const [selected, setSelected] = useState<string | null>(null);
  const handleRefs = useRef(new Map<string, HTMLDivElement>());
  const trim = model.trim;

  const handlePosition = (id: string) =>
    id === TRIM_START ? trim.start : id === TRIM_END ? trim.end : markers.find((m) => m.id === id)?.sample ?? null;

  const moveHandle = (id: string, position: number, exact = false) => {
    model.moveMarker(id, position, { exact });
    // A moved automatic marker keeps its id as a manual one.
    bump();
  };

  const selectHandle = (id: string | null) => {
    setSelected(id);
    if (id) {
      const p = handlePosition(id);
      if (p !== null) view.reveal(p);
      requestAnimationFrame(() => handleRefs.current.get(id)?.focus());
    }
  };

  const deleteHandle = (id: string) => {
    const next = model.deleteMarker(id);
    bump();
    selectHandle(next);
  };

  const onHandleKey = (id: string, e: KeyboardEvent<HTMLDivElement>) => {
    const p = handlePosition(id);
    if (p === null) return;
    const settings = model.settings;
    const grid = settings.mode === 'grid' && settings.quantise ? model.gridStep() : null;
    const small = grid && grid >= 1 ? grid : view.samplesPerPixel * (e.shiftKey ? 10 : 1);
    const large = grid && grid >= 1 ? grid * 4 : view.samplesPerPixel * 10;
    const exact = isTrim(id);
    const by = (delta: number) => {
      e.preventDefault();
      moveHandle(id, p + delta, exact);
    };
    switch (e.key) {
      case 'ArrowLeft': return by(-small);
      case 'ArrowRight': return by(small);
      case 'PageDown': return by(-large);
      case 'PageUp': return by(large);
      case 'Home':
        e.preventDefault();
        return moveHandle(id, 0, true);
      case 'End':
        e.preventDefault();
        return moveHandle(id, model.n, true);
      case 'Delete':
      case 'Backspace':
        e.preventDefault();
        return deleteHandle(id);
      case ' ':
      case 'Enter': {
        e.preventDefault();
        const index = slices.findIndex((s) => s.start >= p - 1);
        return audition.playSlice(Math.max(0, index));
      }
      case 'Escape':
        if (audition.playing) {
          e.preventDefault();
          e.stopPropagation();
          audition.stop();
        }
        return;
      default:
    }
  };

  return { selected, setSelected, handleRefs, handlePosition, moveHandle, selectHandle, deleteHandle, onHandleKey };
}

export type SliceHandles = ReturnType<typeof useSliceHandles>;
