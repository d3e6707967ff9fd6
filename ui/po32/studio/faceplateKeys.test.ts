import { describe, expect, it } from 'vitest';
import { FaceplateKeys, lcdDrag, type FaceContext, type FaceEffect } from './faceplateKeys';
import { initialFaceplate, type FaceKey, type FaceplateView } from './faceplateModel';

// A script is a list of "t:event" steps: "0:acc+" presses acc at 0 ms, "200:pattern-" lets
// pattern go, "300:pad5+" presses pad 5, "hold:pad5"/"long:pad5" fire the pad's timers and
// "knobB=0.5" turns a knob. The effects of every step are collected in order.
function run(script: string[], opts: { view?: Partial<FaceplateView>; ctx?: Partial<FaceContext> } = {}) {
  let now = 0;
  const ctx: FaceContext = { playing: false, tempo: 130, chainLength: 0, fullScreen: false, ...opts.ctx };
  const keys = new FaceplateKeys(() => now, () => ctx);
  keys.setView({ ...initialFaceplate, ...opts.view });
  const out: FaceEffect[] = [];
  for (const step of script) {
    const m = /^(?:(\d+):)?(.+)$/.exec(step)!;
    if (m[1] !== undefined) now = Number(m[1]);
    const ev = m[2];
    let r: RegExpExecArray | null;
    if ((r = /^pad(\d+)([+-])$/.exec(ev))) out.push(...(r[2] === '+' ? keys.padDown(Number(r[1]) - 1) : keys.padUp(Number(r[1]) - 1)));
    else if ((r = /^(hold|long):pad(\d+)$/.exec(ev))) out.push(...(r[1] === 'hold' ? keys.padHold(Number(r[2]) - 1) : keys.padLong(Number(r[2]) - 1)));
    else if ((r = /^knob([AB])=([\d.]+)$/.exec(ev))) out.push(...keys.knob(r[1] as 'A' | 'B', Number(r[2]), (v) => `m${v}`));
    else if ((r = /^(\w+)([+-])$/.exec(ev))) out.push(...(r[2] === '+' ? keys.keyDown(r[1] as FaceKey) : keys.keyUp(r[1] as FaceKey)));
    else throw new Error(`bad step ${step}`);
  }
  return { out, keys };
}

const tap = (key: string, t: number) => [`${t}:${key}+`, `${t + 10}:${key}-`];

describe('faceplate key combinations', () => {
  it.each<[string, string[], FaceEffect[], Partial<FaceplateView>?]>([
    ['acc held 120 ms, then pattern tapped: clears the pattern', ['0:acc+', ...tap('pattern', 120), '200:acc-'], [{ kind: 'clearPattern' }]],
    ['acc held 119 ms: only patterns mode', ['0:acc+', ...tap('pattern', 119), '200:acc-'], [{ kind: 'view', view: { mode: 'patterns', writing: false, accArmed: false } }]],
    ['acc let go before pattern: no clear', ['0:acc+', '150:pattern+', '160:acc-', '170:pattern-'], [{ kind: 'view', view: { mode: 'patterns', writing: false, accArmed: false } }]],
    ['pattern first, then acc: no clear', ['0:pattern+', '150:acc+', '300:pattern-', '310:acc-'], []],
    ['acc + pattern with write held: no clear', ['0:write+', '0:acc+', ...tap('pattern', 200), '300:acc-', '310:write-'], [{ kind: 'view', view: { mode: 'patterns', writing: false, accArmed: false } }]],
    ['write held, sound tapped: backup section', ['0:write+', ...tap('sound', 130), '200:write-'], [{ kind: 'openTransfer', section: 'backup' }]],
    ['acc held, sound tapped: send section', ['0:acc+', ...tap('sound', 130), '200:acc-'], [{ kind: 'openTransfer', section: 'send' }]],
    ['write + sound too quick: sounds mode stays, write used', ['0:write+', ...tap('sound', 50), '200:write-'], [], { mode: 'sounds' }],
    ['write + sound with pattern held: nothing', ['0:pattern+', '0:write+', ...tap('sound', 200), '300:write-', '300:pattern-'], []],
    ['plain write toggles write mode', tap('write', 0), [{ kind: 'view', view: { mode: 'sounds', writing: true, accArmed: false } }]],
    ['acc outside write mode does nothing', tap('acc', 0), []],
  ])('%s', (_name, script, effects, view) => {
    expect(run(script, { view }).out).toEqual(effects);
  });

  it('the bpm key cycles the tempo on release unless it was used', () => {
    expect(run(tap('bpm', 0)).out).toEqual([{ kind: 'tempo', bpm: 140 }]);
    expect(run(['0:bpm+', '10:knobA=0.5', '20:bpm-']).out).toEqual([{ kind: 'swing', twelfths: 6 }, { kind: 'lcd', text: 'Swing 6 of 12' }]);
    expect(run(['0:bpm+', '10:pad3+', '20:pad3-', '30:bpm-']).out).toEqual([{ kind: 'volume', step: 3 }]);
    expect(run(['0:bpm+', '10:play+', '20:play-', '30:bpm-']).out).toEqual([{ kind: 'play' }]);
  });
});

describe('pattern and pads', () => {
  it('pads 1, 2, 2, 3 under pattern make that chain; a first tap over a chain only selects', () => {
    const { out } = run(['0:pattern+', ...['pad1', 'pad2', 'pad2', 'pad3'].flatMap((p, i) => [`${10 + i * 20}:${p}+`, `${20 + i * 20}:${p}-`]), '200:pattern-'], { ctx: { chainLength: 3 } });
    expect(out).toEqual([
      { kind: 'selectPattern', number: 1 },
      { kind: 'chain', numbers: [1, 2], fresh: true },
      { kind: 'chain', numbers: [1, 2, 2], fresh: false },
      { kind: 'chain', numbers: [1, 2, 2, 3], fresh: false },
    ]);
  });

  it('a 17th tap says the chain is full; a new hold starts a new chain', () => {
    const taps = Array.from({ length: 17 }, (_, i) => [`pad${(i % 16) + 1}+`, `pad${(i % 16) + 1}-`]).flat();
    const { out } = run(['pattern+', ...taps, 'pattern-', 'pattern+', 'pad4+', 'pad4-']);
    expect(out.filter((e) => e.kind === 'chainFull')).toHaveLength(1);
    expect(out.at(-3)).toEqual({ kind: 'chain', numbers: Array.from({ length: 16 }, (_, i) => i + 1), fresh: false });
    expect(out.at(-1)).toEqual({ kind: 'selectPattern', number: 4 });
  });

  it.each<[string, string[], FaceEffect[]]>([
    ['pattern + write + pad copies on the pad release', ['0:pattern+', '0:write+', '130:pad7+', '140:pad7-', '150:write-', '160:pattern-'], [{ kind: 'copyPatternTo', number: 7 }]],
    ['pattern + write too short: no copy', ['0:pattern+', '50:write+', '130:pad7+', '140:pad7-'], []],
    ['copy needs both still held at release', ['0:pattern+', '0:write+', '130:pad7+', '135:write-', '140:pad7-'], []],
    ['acc swallows pattern pads', ['0:pattern+', '0:acc+', '130:pad7+', '140:pad7-'], []],
    ['sound + pad selects and previews', ['0:sound+', '20:pad4+', '30:pad4-'], [{ kind: 'selectSound', index: 3, preview: true }]],
    ['sound + pad held solos while held', ['0:sound+', '20:pad4+', 'hold:pad4', '400:pad4-'], [
      { kind: 'selectSound', index: 3, preview: true }, { kind: 'solo', index: 3, on: true }, { kind: 'solo', index: 3, on: false }]],
    ['acc + pad in sounds mode: accented hit', ['0:acc+', '20:pad4+'], [{ kind: 'selectSound', index: 3, preview: true, accent: true }]],
  ])('%s', (_name, script, effects) => {
    expect(run(script).out).toEqual(effects);
  });

  it.each<[string, Partial<FaceplateView>, FaceEffect[]]>([
    ['write mode toggles the step accent', { writing: true }, [{ kind: 'toggleAccent', step: 4 }]],
    ['patterns mode does nothing', { mode: 'patterns' }, []],
  ])('acc + pad 5: %s', (_name, view, effects) => {
    expect(run(['0:acc+', '20:pad5+'], { view }).out).toEqual(effects);
  });

  it('a held pad mutes its lane while playing, until the last pad of the lane goes', () => {
    const { out } = run(['pad1+', 'pad5+', 'hold:pad1', 'hold:pad5', 'pad1-', 'pad5-'], { ctx: { playing: true } });
    expect(out.filter((e) => e.kind === 'laneMute')).toEqual([{ kind: 'laneMute', lane: 0, on: true }, { kind: 'laneMute', lane: 0, on: false }]);
    expect(run(['pad1+', 'hold:pad1', 'pad1-']).out.filter((e) => e.kind === 'laneMute')).toEqual([]);
  });

  it.each<[string, Partial<FaceplateView>, Partial<FaceContext>, number]>([
    ['sounds mode', {}, {}, 1], ['full screen', {}, { fullScreen: true }, 0], ['write mode', { writing: true }, {}, 0], ['patterns mode', { mode: 'patterns' }, {}, 0],
  ])('a long press opens the sound tools: %s', (_name, view, ctx, count) => {
    expect(run(['pad2+', 'long:pad2'], { view, ctx }).out.filter((e) => e.kind === 'soundTools')).toHaveLength(count);
  });
});

describe('knobs', () => {
  it.each<[string, string[], Partial<FaceplateView>, Partial<FaceContext>, FaceEffect[]]>([
    ['bpm + B sets the tempo', ['bpm+', 'knobB=0.5'], {}, {}, [{ kind: 'tempo', bpm: 150 }, { kind: 'lcd', text: '150 BPM' }]],
    ['B alone moves the fader', ['knobB=0.25'], {}, {}, [{ kind: 'morph', value: 0.25 }]],
    ['A alone is pitch', ['knobA=0.25'], {}, {}, [{ kind: 'pitch', value: 0.25 }]],
    ['write held while playing records morph', ['write+', 'knobB=0.4'], {}, { playing: true }, [{ kind: 'recordMorph', value: 0.4 }, { kind: 'lcd', text: 'Recording morph, m0.4' }]],
    ['write held while stopped moves the fader', ['write+', 'knobB=0.4'], {}, {}, [{ kind: 'morph', value: 0.4 }]],
    ['a held step pad in write mode takes the morph', ['pad3+', 'knobB=0.3'], { writing: true }, {}, [{ kind: 'toggleStep', step: 2 }, { kind: 'stepMorph', step: 2, value: 0.3 }, { kind: 'lcd', text: 'Step 3 morph 30%' }]],
  ])('%s', (_name, script, view, ctx, effects) => {
    expect(run(script, { view, ctx }).out).toEqual(effects);
  });

  it('recording morph uses write, so it does not toggle write mode', () => {
    expect(run(['write+', 'knobB=0.4', 'write-'], { ctx: { playing: true } }).out.filter((e) => e.kind === 'view')).toEqual([]);
  });
});

describe('LCD drag', () => {
  it.each([
    ['sound', 16, 12, 0, 1], ['sound', 1, 0, 12, 16], ['pattern', 5, 25, 0, 7], ['tempo', 238, 40, 0, 240], ['tempo', 120, 0, 20, 115], ['tempo', 120, 3, 0, 120],
  ] as const)('%s from %i by (%i, %i) is %i', (field, start, dx, dy, to) => {
    expect(lcdDrag(field, start, dx, dy)).toBe(to);
  });
});
