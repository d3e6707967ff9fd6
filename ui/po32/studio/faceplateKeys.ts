// The faceplate's held keys and pads as one small state machine: what a press, a release, a
// held pad or a turned knob does depends on what else is down and for how long. The screen
// feeds it pointer events and a clock and carries out the effects it answers.
import { initialFaceplate, morphText, padAction, padLane, pressKey, type FaceKey, type FaceplateView } from './faceplateModel';

/** A key must have been down this long before its partner for a two-key combination. */
export const COMBO_HOLD_MS = 120;
/** A held pad solos its sound, or mutes its lane while playing. */
export const PAD_HOLD_MS = 300;
/** A press this long on a pad opens the sound tools. */
export const PAD_LONG_MS = 450;
export const CHAIN_MAX = 16;

export type HeldKey = 'pattern' | 'write' | 'sound' | 'acc' | 'bpm';

export type FaceEffect =
  | { kind: 'view'; view: FaceplateView }
  | { kind: 'play' }
  | { kind: 'tempo'; bpm: number }
  | { kind: 'swing'; twelfths: number }
  | { kind: 'selectSound'; index: number; preview: boolean; accent?: boolean }
  | { kind: 'selectPattern'; number: number }
  | { kind: 'toggleStep'; step: number }
  | { kind: 'toggleAccent'; step: number }
  | { kind: 'clearPattern' }
  | { kind: 'openTransfer'; section: 'backup' | 'send' }
  | { kind: 'copyPatternTo'; number: number }
  | { kind: 'chain'; numbers: number[]; fresh: boolean }
  | { kind: 'chainFull' }
  | { kind: 'volume'; step: number }
  | { kind: 'solo'; index: number; on: boolean }
  | { kind: 'laneMute'; lane: number; on: boolean }
  | { kind: 'soundTools'; index: number }
  | { kind: 'morph'; value: number }
  | { kind: 'pitch'; value: number }
  | { kind: 'stepMorph'; step: number; value: number }
  | { kind: 'recordMorph'; value: number }
  | { kind: 'lcd'; text: string };

export interface FaceContext {
  playing: boolean;
  tempo: number;
  chainLength: number;
  fullScreen: boolean;
}

interface Held {
  at: number;
  used: boolean;
}

type PadRole = 'plain' | 'soundCombo' | 'copy' | 'none';

interface HeldPad {
  at: number;
  role: PadRole;
  /** Lane muted or sound soloed by holding it; undone on release. */
  holding: FaceEffect | null;
}

export class FaceplateKeys {
  view: FaceplateView = initialFaceplate;
  private keys = new Map<HeldKey, Held>();
  private pads = new Map<number, HeldPad>();
  private chainTaps: number[] = [];
  /** A two-key combination armed on a key; it fires when that key is let go. */
  private armed = new Map<HeldKey, 'clear' | 'backup' | 'send'>();

  constructor(private readonly now: () => number, private readonly ctx: () => FaceContext) {}

  isHeld(key: HeldKey): boolean {
    return this.keys.has(key);
  }

  private heldFor(key: HeldKey, at: number): number {
    const k = this.keys.get(key);
    return k ? at - k.at : -1;
  }

  private useAll(): void {
    for (const k of this.keys.values()) k.used = true;
  }

  setView(view: FaceplateView): void {
    this.view = view;
  }

  keyDown(key: FaceKey): FaceEffect[] {
    if (key === 'fx') return [];
    if (key === 'play') {
      this.useAll();
      return [{ kind: 'play' }];
    }
    const t = this.now();
    const hk = key as HeldKey;
    if (this.keys.has(hk)) return [];
    // Anything already down now takes part in a combination.
    this.useAll();
    if (key === 'pattern' && this.heldFor('acc', t) >= COMBO_HOLD_MS && !this.keys.has('write')) {
      this.armed.set('pattern', 'clear');
    }
    if (key === 'sound' && !this.keys.has('pattern')) {
      if (this.heldFor('write', t) >= COMBO_HOLD_MS) this.armed.set('sound', 'backup');
      else if (this.heldFor('acc', t) >= COMBO_HOLD_MS) this.armed.set('sound', 'send');
    }
    this.keys.set(hk, { at: t, used: false });
    if (key === 'pattern') this.chainTaps = [];
    return [];
  }

  keyUp(key: FaceKey): FaceEffect[] {
    if (key === 'fx' || key === 'play') return [];
    const hk = key as HeldKey;
    const held = this.keys.get(hk);
    if (!held) return [];
    this.keys.delete(hk);
    const combo = this.armed.get(hk);
    this.armed.delete(hk);
    if (combo === 'clear' && this.keys.has('acc')) return [{ kind: 'clearPattern' }];
    if (combo === 'backup' && this.keys.has('write')) return [{ kind: 'openTransfer', section: 'backup' }];
    if (combo === 'send' && this.keys.has('acc')) return [{ kind: 'openTransfer', section: 'send' }];
    if (key === 'pattern') this.chainTaps = [];
    if (held.used) return [];
    return this.plainKey(key);
  }

  private plainKey(key: FaceKey): FaceEffect[] {
    const { view, effect } = pressKey(this.view, key, this.ctx().tempo);
    const out: FaceEffect[] = [];
    if (view !== this.view) out.push(...this.setViewEffect(view));
    if (effect.kind === 'tempo') out.push({ kind: 'tempo', bpm: effect.bpm });
    return out;
  }

  private setViewEffect(view: FaceplateView): FaceEffect[] {
    this.view = view;
    return [{ kind: 'view', view }];
  }

  padDown(pad: number): FaceEffect[] {
    if (this.pads.has(pad)) return [];
    const t = this.now();
    const has = (k: HeldKey) => this.keys.has(k);
    this.useAll();
    const rec: HeldPad = { at: t, role: 'none', holding: null };
    this.pads.set(pad, rec);
    const v = this.view;
    if (has('pattern')) {
      if (has('write')) {
        if (this.heldFor('pattern', t) >= COMBO_HOLD_MS && this.heldFor('write', t) >= COMBO_HOLD_MS) rec.role = 'copy';
        return [];
      }
      if (has('acc')) return [];
      return this.chainTap(pad + 1);
    }
    if (has('bpm')) return [{ kind: 'volume', step: pad + 1 }];
    if (has('sound') && !has('write')) {
      rec.role = 'soundCombo';
      return [{ kind: 'selectSound', index: pad, preview: true }];
    }
    if (has('acc') && !has('write')) {
      if (v.writing) return [{ kind: 'toggleAccent', step: pad }];
      if (v.mode === 'sounds') return [{ kind: 'selectSound', index: pad, preview: true, accent: true }];
      return [];
    }
    rec.role = 'plain';
    const plain = padAction(v, pad);
    switch (plain.kind) {
      case 'accent':
        return [{ kind: 'toggleAccent', step: plain.step }];
      case 'step':
        return [{ kind: 'toggleStep', step: plain.step }];
      case 'pattern':
        return [{ kind: 'selectPattern', number: plain.number }];
      case 'sound':
        return [{ kind: 'selectSound', index: plain.index, preview: true }];
    }
  }

  private chainTap(n: number): FaceEffect[] {
    if (this.chainTaps.length >= CHAIN_MAX) return [{ kind: 'chainFull' }];
    this.chainTaps.push(n);
    if (this.chainTaps.length === 1) return [{ kind: 'selectPattern', number: n }];
    const fresh = this.chainTaps.length === 2 && this.ctx().chainLength > 0;
    return [{ kind: 'chain', numbers: [...this.chainTaps], fresh }];
  }

  /** Called by the screen PAD_HOLD_MS after a pad went down, if it is still down. */
  padHold(pad: number): FaceEffect[] {
    const rec = this.pads.get(pad);
    if (!rec || rec.holding) return [];
    if (rec.role === 'soundCombo') {
      rec.holding = { kind: 'solo', index: pad, on: false };
      return [{ kind: 'solo', index: pad, on: true }];
    }
    if (rec.role === 'plain' && !this.view.writing && this.view.mode === 'sounds' && this.ctx().playing) {
      const lane = padLane(pad);
      // A lane stays muted while any pad of it is held.
      const laneHeld = [...this.pads.entries()].some(([p, r]) => p !== pad && padLane(p) === lane && r.holding?.kind === 'laneMute');
      rec.holding = { kind: 'laneMute', lane, on: false };
      return laneHeld ? [] : [{ kind: 'laneMute', lane, on: true }];
    }
    return [];
  }

  /** Called by the screen PAD_LONG_MS after a pad went down, if it is still down. */
  padLong(pad: number): FaceEffect[] {
    const rec = this.pads.get(pad);
    if (!rec || rec.role !== 'plain' || this.view.writing || this.view.mode !== 'sounds' || this.ctx().fullScreen) return [];
    return [{ kind: 'soundTools', index: pad }];
  }

  padUp(pad: number): FaceEffect[] {
    const rec = this.pads.get(pad);
    if (!rec) return [];
    this.pads.delete(pad);
    const out: FaceEffect[] = [];
    if (rec.role === 'copy' && this.keys.has('pattern') && this.keys.has('write')) out.push({ kind: 'copyPatternTo', number: pad + 1 });
    if (rec.holding?.kind === 'solo') out.push(rec.holding);
    if (rec.holding?.kind === 'laneMute') {
      const lane = rec.holding.lane;
      const stillHeld = [...this.pads.entries()].some(([p, r]) => padLane(p) === lane && r.holding?.kind === 'laneMute');
      if (!stillHeld) out.push(rec.holding);
    }
    return out;
  }

  /** A knob turned to `value` (0..1). */
  knob(which: 'A' | 'B', value: number, morphOf: (v: number) => string = morphText): FaceEffect[] {
    if (this.keys.has('bpm')) {
      this.useAll();
      if (which === 'A') {
        const s = Math.round(value * 12);
        return [{ kind: 'swing', twelfths: s }, { kind: 'lcd', text: `Swing ${s} of 12` }];
      }
      const bpm = Math.round(60 + value * 180);
      return [{ kind: 'tempo', bpm }, { kind: 'lcd', text: `${bpm} BPM` }];
    }
    if (which === 'A') return [{ kind: 'pitch', value }];
    if (this.view.writing) {
      const stepPad = [...this.pads.entries()].find(([, r]) => r.role === 'plain');
      if (stepPad) {
        const step = stepPad[0];
        return [{ kind: 'stepMorph', step, value }, { kind: 'lcd', text: `Step ${step + 1} morph ${Math.round(value * 100)}%` }];
      }
    }
    const writeAlone = this.keys.size === 1 && this.keys.has('write');
    if (writeAlone && this.ctx().playing) {
      this.useAll();
      return [{ kind: 'recordMorph', value }, { kind: 'lcd', text: `Recording morph, ${morphOf(value)}` }];
    }
    return [{ kind: 'morph', value }];
  }

  /** Everything let go at once (the window lost focus). */
  releaseAll(): FaceEffect[] {
    const out: FaceEffect[] = [];
    for (const pad of [...this.pads.keys()]) {
      const rec = this.pads.get(pad)!;
      this.pads.delete(pad);
      if (rec.holding) out.push(rec.holding);
    }
    this.keys.clear();
    this.armed.clear();
    this.chainTaps = [];
    return out;
  }
}

/** Dragging on the LCD: every 12 px moves the sound or pattern by one (wrapping), 4 px the tempo. */
export function lcdDrag(field: 'sound' | 'pattern' | 'tempo', start: number, dx: number, dy: number): number {
  const d = dx - dy;
  if (field === 'tempo') return Math.min(240, Math.max(60, start + Math.trunc(d / 4)));
  const steps = Math.trunc(d / 12);
  return ((((start - 1 + steps) % 16) + 16) % 16) + 1;
}
