// Hearing a slice: play it once or looping, stop it, and move the playhead with the time
// since it started. Leaving the editor stops what plays.
import { useCallback, useEffect, useState, type RefObject } from 'react';
import type { SliceFrames } from './sliceModel';

export interface AuditionHandle {
  done: Promise<void>;
}

export interface AuditionInputs {
  onAudition?(start: number, end: number, options: { loop: boolean }): AuditionHandle | void;
  onStopAudition?(): void;
}

export function useSliceAudition(inputs: RefObject<AuditionInputs>, slices: readonly SliceFrames[], rate: number, onPlay: (index: number) => void) {
  const [loop, setLoop] = useState(false);
  const [playing, setPlaying] = useState<{ start: number; end: number; at: number } | null>(null);
  const [playhead, setPlayhead] = useState<number | null>(null);

  // The playhead follows the time since the slice started, wrapping when looping.
  useEffect(() => {
    if (!playing) {
      setPlayhead(null);
      return;
    }
    let frame = 0;
    const step = () => {
      const length = playing.end - playing.start;
      let at = ((performance.now() - playing.at) / 1000) * rate;
      if (loop && length > 0) at %= length;
      if (at > length) {
        setPlayhead(null);
        return;
      }
      setPlayhead(playing.start + at);
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [playing, loop, rate]);

  const stop = useCallback(() => {
    inputs.current.onStopAudition?.();
    setPlaying(null);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => () => inputs.current.onStopAudition?.(), []); // eslint-disable-line react-hooks/exhaustive-deps

  const playSlice = (index: number) => {
    const s = slices[index];
    if (!s) return;
    onPlay(index);
    inputs.current.onStopAudition?.();
    const handle = inputs.current.onAudition?.(s.start, s.end, { loop });
    const started = { ...s, at: performance.now() };
    setPlaying(started);
    handle?.done.then(() => setPlaying((p) => (p === started ? null : p)), () => setPlaying(null));
  };

  return { loop, toggleLoop: () => setLoop((l) => !l), playing: playing !== null, playhead, stop, playSlice };
}

export type SliceAudition = ReturnType<typeof useSliceAudition>;
