// The editor's `SliceModel` for one source, with a re-render after each change to it; later
// changes to the callbacks and limits reach the model through the latest props.
import { useCallback, useMemo, useRef, useState, type RefObject } from 'react';
import { SliceModel, type MaxSlicesMode, type SliceFrames } from './sliceModel';
import { WaveformPyramid } from './waveformPyramid';

export interface SliceSource {
  length: number;
  sampleRate: number;
  samples: Float32Array;
}

export interface SliceModelProps {
  source: SliceSource;
  onsetsAt(sensitivity: number): readonly number[];
  snap(position: number): number;
  estimatedBpm?: number | null;
  initialSlices?: readonly SliceFrames[];
  maxSlices?: number;
  maxSlicesMode?: MaxSlicesMode;
}

export function useSliceModel<P extends SliceModelProps>(props: P): { model: SliceModel; pyramid: WaveformPyramid; bump: () => void; inputs: RefObject<P> } {
  const { source, maxSlices, maxSlicesMode } = props;
  const inputs = useRef(props);
  inputs.current = props;
  const model = useMemo(() => new SliceModel({
    length: source.length,
    sampleRate: source.sampleRate,
    onsetsAt: (s) => inputs.current.onsetsAt(s),
    snap: (p) => inputs.current.snap(p),
    estimatedBpm: props.estimatedBpm,
    initialSlices: props.initialSlices,
    maxSlices,
    maxSlicesMode,
  // The model is made once per source; later prop changes reach it through `inputs`.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  }), [source]);
  const pyramid = useMemo(() => new WaveformPyramid([source.samples]), [source]);
  const [, setVersion] = useState(0);
  const bump = useCallback(() => setVersion((v) => v + 1), []);
  return { model, pyramid, bump, inputs };
}
