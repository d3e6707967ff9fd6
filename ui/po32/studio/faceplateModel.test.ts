import { describe, expect, it } from 'vitest';
import {
  initialFaceplate, morphText, nextBpm, parseMorph, padAction, parseTempo, parseVelocity, pressKey, readRandomLocks, shortName,
  soundHeader, statusLineText, typedEntry, type FaceplateView,
} from './faceplateModel';

const view = (v: Partial<FaceplateView>): FaceplateView => ({ ...initialFaceplate, ...v });

describe('faceplate plain keys', () => {
  it.each([
    ['sound from patterns resets writing and accent', view({ mode: 'patterns', writing: true, accArmed: true }), 'sound', view({ mode: 'sounds' })],
    ['pattern from sounds resets writing', view({ writing: true }), 'pattern', view({ mode: 'patterns' })],
    ['write toggles on', view({}), 'write', view({ writing: true })],
    ['write toggles off and disarms', view({ writing: true, accArmed: true }), 'write', view({})],
    ['acc arms in write mode', view({ writing: true }), 'acc', view({ writing: true, accArmed: true })],
    ['acc does nothing outside write mode', view({}), 'acc', view({})],
  ] as const)('%s', (_name, before, key, after) => {
    expect(pressKey(before, key, 120).view).toEqual(after);
  });

  it.each([[60, 120], [119, 120], [120, 140], [139, 140], [140, 80], [240, 80]])('bpm at %i cycles to %i', (bpm, next) => {
    expect(nextBpm(bpm)).toBe(next);
    expect(pressKey(initialFaceplate, 'bpm', bpm).effect).toEqual({ kind: 'tempo', bpm: next });
  });
});

describe('faceplate pads', () => {
  it.each([
    [view({}), 4, { kind: 'sound', index: 4 }],
    [view({ mode: 'patterns' }), 4, { kind: 'pattern', number: 5 }],
    [view({ writing: true }), 4, { kind: 'step', step: 4 }],
    [view({ mode: 'patterns', writing: true }), 4, { kind: 'step', step: 4 }],
    // Pad 5 with accent writing armed toggles the accent of step 5 for all sounds.
    [view({ writing: true, accArmed: true }), 4, { kind: 'accent', step: 4 }],
  ])('%o pad %i', (v, pad, action) => {
    expect(padAction(v, pad)).toEqual(action);
  });
});

describe('shown texts', () => {
  it.each([
    ['Step 3: sound 5 plays; sound 1 waits under it.', 'Step 3: 5 plays, 1 waits'],
    ['Step 3: sound 1 plays again.', 'Step 3: sound 1 plays again.'],
    ['Rendering sounds...', 'Rendering sounds...'],
  ])('status %s', (status, shown) => expect(statusLineText(status)).toBe(shown));

  it.each([[0, 'A 100% · B 0%'], [0.5, 'A 100% · B 100%'], [0.25, 'A 100% · B 50%'], [0.9, 'A 20% · B 100%'], [1, 'A 0% · B 100%']])(
    'morph %f reads %s', (m, text) => expect(morphText(m)).toBe(text));

  it.each([['0.3', 0.3], ['30', 0.3], ['150', 1], ['-2', 0], ['morph', null]])(
    'typed morph %s is %s', (text, value) => expect(parseMorph(text)).toBe(value));

  it('cuts names longer than 16 characters to 15 and an ellipsis', () => {
    expect(shortName('Sixteen chars ok')).toBe('Sixteen chars ok');
    expect(shortName('Seventeen chars!!')).toBe('Seventeen chars…');
    expect(soundHeader(6, 'Open Hat')).toBe('sound 07 · Open Hat · lane 3');
  });
});

describe('typed entry', () => {
  it.each([
    ['300', 240], ['59.4', 60], ['123.5', 124], ['fast', null], ['', null],
  ])('tempo %s gives %o', (text, value) => expect(parseTempo(text)).toBe(value));

  it.each([['', 100], ['0', 1], ['200', 127], ['64', 64], ['x', null]])('velocity %s gives %o', (text, value) => expect(parseVelocity(text)).toBe(value));

  it('committing the editor untouched keeps the knob rather than reading the raw value in units', () => {
    const parse = typedEntry(0.138324, (t) => (t === '0.138324' ? 0 : 0.6));
    expect(parse('0.138324')).toBe(0.138324);
    expect(parse('1.26k')).toBe(0.6);
  });

  it.each([
    ['["Noise","Velocity"]', ['Noise', 'Velocity']],
    ['["Noise","Bogus",3]', ['Noise']],
    ['{"Noise":true}', []],
    ['not json', []],
    [null, []],
  ])('random locks %s', (text, locks) => expect(readRandomLocks(text)).toEqual(locks));
});
