// The front-end's model of a PO-32 sound and of what the native commands take and answer.

export const PARAM_KEYS = [
  'oscWave', 'oscFreq', 'oscAtk', 'oscDcy', 'modMode', 'modRate', 'modAmt', 'nfilMod', 'nfilFrq', 'nfilQ',
  'nenvMod', 'nenvAtk', 'nenvDcy', 'mix', 'distAmt', 'eqFreq', 'eqGain', 'level', 'oscVel', 'nVel', 'modVel',
] as const;

export type ParamKey = (typeof PARAM_KEYS)[number];

/** One end of a PO-32 voice: 21 numbers in 0..1. */
export type Params = Record<ParamKey, number>;

export interface InstrumentPatch {
  instrument: number;
  left: Params;
  right: Params;
  morph?: number | null;
}

export interface StepInput {
  step: number;
  instrument: number;
  fillRate: number;
  accent: boolean;
  morph?: number | null;
}

export interface PatternInput {
  patternNumber: number;
  steps: StepInput[];
}

export interface TakeInput {
  samples: ArrayLike<number>;
  sampleRate?: number;
}

export interface DecodedPatch {
  instrument: number;
  side: number;
  params: Params;
}

export interface DecodedStep {
  step: number;
  instrument: number;
  fillRate: number;
  accent: boolean;
  morph: number | null;
}

export interface DecodedPattern {
  patternNumber: number;
  steps: DecodedStep[];
}

export interface TransferState {
  tempo: number;
  swingTimes12: number;
  patternNumbers: number[];
  morphBytes: number[];
}

export interface KnobSetting {
  instrument: number;
  kind: 'pitch' | 'morph';
  value: number;
}

export interface RecoveryStats {
  repairedBits: number;
  redemodulated: number;
  skippedEvents: number;
  unknownPackets: number;
  foundTail: boolean;
}

export interface DecodedTransfer {
  packetCount: number;
  done: boolean;
  patches: DecodedPatch[];
  patterns: DecodedPattern[];
  state: TransferState | null;
  knobs?: KnobSetting[];
  recovery: RecoveryStats | null;
}

/** The merge of several takes; its inner records are read by the capture flow. */
export interface TakesDecode {
  outcome: string;
  decode: DecodedTransfer | null;
  missing: unknown[];
  refusal: unknown;
  noTransferTake: unknown;
  takes: unknown[];
  overruledRepairs?: unknown;
}

/** The sound of an empty slot; a new record on every call. */
export function defaultParams(): Params {
  return {
    oscWave: 0, oscFreq: 0.18, oscAtk: 0, oscDcy: 0.45, modMode: 0, modRate: 0.7658, modAmt: 0.745,
    nfilMod: 0, nfilFrq: 0.5, nfilQ: 0.2, nenvMod: 0, nenvAtk: 0, nenvDcy: 0.3, mix: 0.1, distAmt: 0.1,
    eqFreq: 0.5, eqGain: 0.5, level: 0.8, oscVel: 0.5, nVel: 0.5, modVel: 0.5,
  };
}

/** The sound the morph fader makes between the A end (left) and the B end (right); no clamping. */
export function morphParams(left: Params, right: Params, amount: number): Params {
  const out = {} as Params;
  for (const key of PARAM_KEYS) out[key] = left[key] + (right[key] - left[key]) * amount;
  return out;
}
