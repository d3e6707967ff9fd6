// The 21 sound parameters in the units a musician reads, and typed values back.
// The three-way choices are labelled by the synthesiser's own thresholds, so a label always
// names what plays.
import type { ParamKey, Params } from '../client/params';
import { plural } from '@kestrine/ui';

export type ParamGroup = 'Oscillator' | 'Noise' | 'Mixing' | 'Velocity';
export type ParamKind = 'enum' | 'hz' | 'semitones' | 'msAttack' | 'msDecay' | 'q' | 'mix' | 'percent' | 'eqGain' | 'level';

export interface ParamRow {
  key: ParamKey;
  label: string;
  group: ParamGroup;
  kind: ParamKind;
}

export const PARAM_GROUPS: readonly ParamGroup[] = ['Oscillator', 'Noise', 'Mixing', 'Velocity'];
export const PARAM_GROUP_SHORT: Record<ParamGroup, string> = { Oscillator: 'Osc', Noise: 'Noise', Mixing: 'Mix', Velocity: 'Velocity' };

export const paramTable: readonly ParamRow[] = [
  { key: 'oscWave', label: 'Wave', group: 'Oscillator', kind: 'enum' },
  { key: 'oscFreq', label: 'Freq', group: 'Oscillator', kind: 'hz' },
  { key: 'modMode', label: 'Pitch Mod', group: 'Oscillator', kind: 'enum' },
  { key: 'modAmt', label: 'Mod Amount', group: 'Oscillator', kind: 'semitones' },
  { key: 'modRate', label: 'Mod Rate', group: 'Oscillator', kind: 'hz' },
  { key: 'oscAtk', label: 'Attack', group: 'Oscillator', kind: 'msAttack' },
  { key: 'oscDcy', label: 'Decay', group: 'Oscillator', kind: 'msDecay' },
  { key: 'nfilMod', label: 'Filter', group: 'Noise', kind: 'enum' },
  { key: 'nfilFrq', label: 'Cutoff', group: 'Noise', kind: 'hz' },
  { key: 'nfilQ', label: 'Reso', group: 'Noise', kind: 'q' },
  { key: 'nenvMod', label: 'Env', group: 'Noise', kind: 'enum' },
  { key: 'nenvAtk', label: 'Attack', group: 'Noise', kind: 'msAttack' },
  { key: 'nenvDcy', label: 'Decay', group: 'Noise', kind: 'msDecay' },
  { key: 'mix', label: 'Mix', group: 'Mixing', kind: 'mix' },
  { key: 'distAmt', label: 'Distortion', group: 'Mixing', kind: 'percent' },
  { key: 'eqFreq', label: 'EQ Freq', group: 'Mixing', kind: 'hz' },
  { key: 'eqGain', label: 'EQ Gain', group: 'Mixing', kind: 'eqGain' },
  { key: 'level', label: 'Level', group: 'Mixing', kind: 'level' },
  { key: 'oscVel', label: 'Osc Vel', group: 'Velocity', kind: 'percent' },
  { key: 'nVel', label: 'Noise Vel', group: 'Velocity', kind: 'percent' },
  { key: 'modVel', label: 'Mod Vel', group: 'Velocity', kind: 'percent' },
];

export function paramsInGroup(group: ParamGroup): ParamRow[] {
  return paramTable.filter((row) => row.group === group);
}

export function paramRow(key: ParamKey): ParamRow {
  return paramTable.find((row) => row.key === key)!;
}

// ---- Curves ------------------------------------------------------------------------------

const freq = (v: number) => 20 * 1000 ** v;
const decayMs = (v: number) => 1000 * 10 ** (3 * v - 2);
const attackMs = (v: number) => (v <= 0 ? 0 : v * 10 ** ((12 * v - 7) / 5) * 1000);
const q = (v: number) => 0.1 * 10 ** (5 * v);
const levelDb = (v: number) => 60 * v - 49 - 1 / v;
const sweepMs = (v: number) => {
  const r = Math.min(v, 1);
  return ((1.03 - r) / (3 * r)) * 1000;
};
/** Modulation rate in the sine and noise modes. */
const modHz = (v: number, top: number, k: number) => {
  if (v <= 0) return 0;
  const m = Math.min(v, 1);
  return top * m * 10 ** (k * (m - 1));
};

/** Halving 0..1 48 times: the value whose curve gives `target` (curve rising). */
function invert(curve: (v: number) => number, target: number): number {
  if (!(target > curve(0))) return 0;
  if (target >= curve(1)) return 1;
  let low = 0;
  let high = 1;
  for (let i = 0; i < 48; i++) {
    const mid = (low + high) / 2;
    if (curve(mid) < target) low = mid;
    else high = mid;
  }
  return (low + high) / 2;
}

// ---- Choices -------------------------------------------------------------------------------

// The synthesiser compares single-precision values with single-precision thirds.
const THIRD = Math.fround(1 / 3);
const TWO_THIRDS = Math.fround(2 / 3);

const CHOICE_LABELS: Partial<Record<ParamKey, readonly string[]>> = {
  oscWave: ['Sine', 'Triangle', 'Saw'],
  modMode: ['Decay', 'Sine', 'Noise'],
  nfilMod: ['LP', 'BP', 'HP'],
  nenvMod: ['Exp', 'Lin', 'Mod'],
};

export function choiceLabels(key: ParamKey): readonly string[] {
  return CHOICE_LABELS[key] ?? [];
}

/** Which of the three choices plays for this value, as the synthesiser decides it. */
export function choiceIndex(key: ParamKey, v: number): 0 | 1 | 2 {
  const x = Math.fround(v);
  if (key === 'nenvMod') return x > TWO_THIRDS ? 2 : x > THIRD ? 1 : 0;
  return x < THIRD ? 0 : x < TWO_THIRDS ? 1 : 2;
}

const isDecayMod = (p: Params) => choiceIndex('modMode', p.modMode) === 0;
const isLinEnv = (p: Params) => choiceIndex('nenvMod', p.nenvMod) === 1;

// ---- Shown text ----------------------------------------------------------------------------

/** round() with halves up. */
const round = (x: number) => Math.floor(x + 0.5);
const signed = (x: number, text: string) => (x >= 0 ? `+${text}` : text);

function hzText(hz: number): string {
  const whole = round(hz);
  return whole < 1000 ? `${whole} Hz` : `${(hz / 1000).toFixed(2)} kHz`;
}

function modHzText(hz: number): string {
  if (hz === 0) return '0 Hz';
  if (hz < 1) return `${hz.toFixed(2)} Hz`;
  if (hz < 100) return `${hz.toFixed(1)} Hz`;
  if (round(hz) < 1000) return `${round(hz)} Hz`;
  return `${(hz / 1000).toFixed(2)} kHz`;
}

/** Below 1000 ms as ms (one decimal below 10 ms when `fine`, else whole), else seconds. */
function msText(ms: number, fine: boolean): string {
  if (fine && ms < 10 && Number(ms.toFixed(1)) < 10) return `${ms.toFixed(1)} ms`;
  if (round(ms) < 1000) return `${round(ms)} ms`;
  return `${(ms / 1000).toFixed(2)} s`;
}

/** The parameter's value as shown on its knob. */
export function formatParam(key: ParamKey, params: Params): string {
  const v = params[key];
  switch (key) {
    case 'oscWave':
    case 'modMode':
    case 'nfilMod':
    case 'nenvMod':
      return choiceLabels(key)[choiceIndex(key, v)];
    case 'oscFreq':
    case 'nfilFrq':
    case 'eqFreq':
      return hzText(freq(v));
    case 'modAmt': {
      const n = 2 * v - 1;
      const st = round(n * Math.abs(n) * (isDecayMod(params) ? 96 : 48));
      return `${signed(st, String(st))} st`;
    }
    case 'modRate': {
      const mode = choiceIndex('modMode', params.modMode);
      if (mode === 0) return v <= 0 ? 'No Sweep' : msText(sweepMs(v), true);
      return modHzText(mode === 1 ? modHz(v, 2000, 3.5) : modHz(v, 20000, 4));
    }
    case 'oscAtk':
      return msText(attackMs(v), true);
    case 'oscDcy':
      return msText(decayMs(v), false);
    case 'nenvAtk':
      return msText(attackMs(v) / (isLinEnv(params) ? 1.5 : 1), true);
    case 'nenvDcy':
      return msText(decayMs(v) / (isLinEnv(params) ? 1.5 : 1), true);
    case 'nfilQ':
      return v < 0.4 ? q(v).toFixed(2) : String(round(q(v)));
    case 'mix': {
      const t = round(v * 100);
      return `Osc ${100 - t}% · Noise ${t}%`;
    }
    case 'distAmt':
      return `${round(v * 100)}%`;
    case 'eqGain': {
      const db = 80 * v - 40;
      return `${signed(db, db.toFixed(1))} dB`;
    }
    case 'level': {
      if (v <= 0) return '-inf dB';
      const db = levelDb(v);
      return `${signed(db, db.toFixed(1))} dB`;
    }
    case 'oscVel':
    case 'nVel':
    case 'modVel':
      return `${round(v * 200)}%`;
  }
}

// ---- Typed entry -----------------------------------------------------------------------------

interface Quantity {
  value: number;
  unit: string;
}

const NUMBER = /^([+-]?(?:\d+(?:\.\d*)?|\.\d+))\s*([a-z]*)/i;

/** The leading number and the letters after it (lower-cased); anything else after is ignored. */
export function readQuantity(text: string): Quantity | null {
  const m = NUMBER.exec(text.trim());
  if (!m) return null;
  return { value: Number(m[1]), unit: m[2].toLowerCase() };
}

function frequency(text: string): number | null {
  const qty = readQuantity(text);
  if (!qty || qty.value < 0) return null;
  if (qty.unit === '' || qty.unit === 'hz') return qty.value;
  if (qty.unit === 'k' || qty.unit === 'khz') return qty.value * 1000;
  return null;
}

function time(text: string): number | null {
  const qty = readQuantity(text);
  if (!qty || qty.value < 0) return null;
  if (qty.unit === '' || qty.unit === 'ms') return qty.value;
  if (['s', 'sec', 'secs', 'seconds'].includes(qty.unit)) return qty.value * 1000;
  return null;
}

function plain(text: string, ...units: string[]): number | null {
  const qty = readQuantity(text);
  if (!qty || !['', ...units].includes(qty.unit)) return null;
  return qty.value;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

const MIX_NUMBER = String.raw`([+-]?(?:\d+(?:\.\d*)?|\.\d+))\s*%?`;
const MIX_BOTH = new RegExp(String.raw`^osc\s*${MIX_NUMBER}\s*[·•,/|-]?\s*noise\s*${MIX_NUMBER}$`, 'i');
const MIX_OSC = new RegExp(String.raw`^osc\s*${MIX_NUMBER}$`, 'i');
const MIX_NOISE = new RegExp(String.raw`^(?:noise\s*)?${MIX_NUMBER}$`, 'i');

function mixShare(text: string, current: number): number | null {
  const t = text.trim();
  let m = MIX_BOTH.exec(t);
  if (m) {
    const a = Number(m[1]);
    const b = Number(m[2]);
    // The user edited whichever share no longer matches the knob.
    return b === round(current * 100) ? 100 - a : b;
  }
  m = MIX_OSC.exec(t);
  if (m) return 100 - Number(m[1]);
  m = MIX_NOISE.exec(t);
  if (m) return Number(m[1]);
  return null;
}

/** The knob value for typed text, or null when the text fits no rule (the knob keeps its value). */
export function parseParamText(key: ParamKey, text: string, params: Params): number | null {
  const result = parseUnclamped(key, text, params);
  return result === null || Number.isNaN(result) ? null : clamp01(result);
}

function parseUnclamped(key: ParamKey, text: string, params: Params): number | null {
  switch (key) {
    case 'oscWave':
    case 'modMode':
    case 'nfilMod':
    case 'nenvMod': {
      const i = choiceLabels(key).findIndex((label) => label.toLowerCase() === text.trim().toLowerCase());
      return i < 0 ? null : i / 2;
    }
    case 'oscFreq':
    case 'nfilFrq':
    case 'eqFreq': {
      const hz = frequency(text);
      return hz === null ? null : invert(freq, hz);
    }
    case 'modAmt': {
      const x = plain(text, 'st');
      if (x === null) return null;
      const range = isDecayMod(params) ? 96 : 48;
      return 0.5 + Math.sign(x) * 0.5 * Math.sqrt(Math.min(1, Math.abs(x) / range));
    }
    case 'modRate': {
      const mode = choiceIndex('modMode', params.modMode);
      if (mode === 0) {
        const t = text.trim().toLowerCase();
        if (t.startsWith('no') || t.startsWith('inf') || t.startsWith('∞')) return 0;
        const ms = time(text);
        if (ms === null || ms <= 0) return null;
        return 1.03 / (1 + 0.003 * ms);
      }
      const hz = frequency(text);
      if (hz === null) return null;
      return mode === 1 ? invert((v) => modHz(v, 2000, 3.5), hz) : invert((v) => modHz(v, 20000, 4), hz);
    }
    case 'oscAtk':
    case 'nenvAtk': {
      const ms = time(text);
      if (ms === null) return null;
      return invert(attackMs, key === 'nenvAtk' && isLinEnv(params) ? ms * 1.5 : ms);
    }
    case 'oscDcy':
    case 'nenvDcy': {
      const ms = time(text);
      if (ms === null) return null;
      return invert(decayMs, key === 'nenvDcy' && isLinEnv(params) ? ms * 1.5 : ms);
    }
    case 'nfilQ': {
      const x = plain(text);
      return x === null || x <= 0 ? null : invert(q, x);
    }
    case 'mix': {
      const share = mixShare(text, params.mix);
      return share === null ? null : share / 100;
    }
    case 'distAmt': {
      const x = plain(text);
      return x === null || x < 0 ? null : x / 100;
    }
    case 'eqGain': {
      const x = plain(text, 'db');
      return x === null ? null : (x + 40) / 80;
    }
    case 'level': {
      if (text.toLowerCase().includes('-inf')) return 0;
      const x = plain(text, 'db');
      return x === null ? null : invert((v) => (v <= 0 ? -Infinity : levelDb(v)), x);
    }
    case 'oscVel':
    case 'nVel':
    case 'modVel': {
      const x = plain(text);
      return x === null || x < 0 ? null : x / 200;
    }
  }
}

// ---- Pitch offset ----------------------------------------------------------------------------

function pitchTenths(p: number): number {
  return round(Math.abs(p) * 10) / 10;
}

/** "0 st" or a sign, one decimal and " st" (+1.5 st). */
export function formatPitch(p: number): string {
  const a = pitchTenths(p);
  if (a === 0) return '0 st';
  return `${p > 0 ? '+' : '-'}${a} st`;
}

/** "no offset", or "1.5 semitones up" / "1 semitone down". */
export function pitchWords(p: number): string {
  const a = pitchTenths(p);
  if (a === 0) return 'no offset';
  return `${plural(a, 'semitone')} ${p > 0 ? 'up' : 'down'}`;
}

export function pitchToKnob(p: number): number {
  return 0.5 + p / 30;
}

export function knobToPitch(position: number): number {
  return Math.round((position - 0.5) * 30 * 1000) / 1000;
}
