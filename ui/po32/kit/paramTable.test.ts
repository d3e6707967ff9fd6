import { describe, expect, it } from 'vitest';
import { defaultParams, type ParamKey, type Params } from '../client/params';
import {
  choiceIndex, formatParam, formatPitch, knobToPitch, paramsInGroup, paramTable, parseParamText, pitchToKnob, pitchWords,
} from './paramTable';

const with_ = (changes: Partial<Params>): Params => ({ ...defaultParams(), ...changes });
const DECAY = { modMode: 0 };
const SINE = { modMode: 0.5 };
const NOISE = { modMode: 1 };
const LIN = { nenvMod: 0.5 };

describe('shown values', () => {
  const cases: Array<[ParamKey, Partial<Params>, string]> = [
    ['oscFreq', { oscFreq: 0.5 }, '632 Hz'],
    ['oscFreq', { oscFreq: 0.6 }, '1.26 kHz'],
    ['oscFreq', { oscFreq: 0 }, '20 Hz'],
    ['nfilFrq', { nfilFrq: 1 }, '20.00 kHz'],
    ['level', { level: 0 }, '-inf dB'],
    ['level', { level: 1 }, '+10.0 dB'],
    ['level', { level: 0.5 }, '-21.0 dB'],
    ['mix', { mix: 0.1 }, 'Osc 90% · Noise 10%'],
    ['mix', { mix: 1 }, 'Osc 0% · Noise 100%'],
    ['modRate', { ...DECAY, modRate: 0 }, 'No Sweep'],
    ['modRate', { ...DECAY, modRate: 0.5 }, '353 ms'],
    ['modRate', { ...DECAY, modRate: 0.99 }, '13 ms'],
    ['modRate', { ...SINE, modRate: 0 }, '0 Hz'],
    ['modRate', { ...SINE, modRate: 0.2 }, '0.63 Hz'],
    ['modRate', { ...SINE, modRate: 0.5 }, '17.8 Hz'],
    ['modRate', { ...SINE, modRate: 1 }, '2.00 kHz'],
    ['modRate', { ...NOISE, modRate: 0.8 }, '2.54 kHz'],
    ['modRate', { ...NOISE, modRate: 0.5 }, '100 Hz'],
    ['modAmt', { ...DECAY, modAmt: 0.745 }, '+23 st'],
    ['modAmt', { ...DECAY, modAmt: 0 }, '-96 st'],
    ['modAmt', { ...SINE, modAmt: 1 }, '+48 st'],
    ['modAmt', { modAmt: 0.5 }, '+0 st'],
    ['oscAtk', { oscAtk: 0 }, '0.0 ms'],
    ['oscAtk', { oscAtk: 0.1 }, '6.9 ms'],
    ['oscAtk', { oscAtk: 0.5 }, '315 ms'],
    ['oscAtk', { oscAtk: 1 }, '10.00 s'],
    ['oscDcy', { oscDcy: 0 }, '10 ms'],
    ['oscDcy', { oscDcy: 0.45 }, '224 ms'],
    ['oscDcy', { oscDcy: 1 }, '10.00 s'],
    ['nenvDcy', { nenvDcy: 0.3 }, '79 ms'],
    ['nenvDcy', { ...LIN, nenvDcy: 0.3 }, '53 ms'],
    ['nenvDcy', { ...LIN, nenvDcy: 0 }, '6.7 ms'],
    ['nfilQ', { nfilQ: 0.2 }, '1.00'],
    ['nfilQ', { nfilQ: 0.39 }, '8.91'],
    ['nfilQ', { nfilQ: 0.4 }, '10'],
    ['distAmt', { distAmt: 0.1 }, '10%'],
    ['eqGain', { eqGain: 0.5 }, '+0.0 dB'],
    ['eqGain', { eqGain: 0.5375 }, '+3.0 dB'],
    ['eqGain', { eqGain: 0.25 }, '-20.0 dB'],
    ['oscVel', { oscVel: 0.2 }, '40%'],
  ];
  it.each(cases)('%s %j shows %s', (key, changes, text) => {
    expect(formatParam(key, with_(changes))).toBe(text);
  });
});

describe('three-way choices name what the synthesiser plays', () => {
  // Thresholds are the synthesiser's single-precision thirds; the envelope compares the other way.
  const cases: Array<[ParamKey, number, string]> = [
    ['oscWave', 0.3, 'Sine'],
    ['oscWave', 0.33333334, 'Triangle'],
    ['oscWave', 1 / 3, 'Triangle'],
    ['oscWave', 0.66, 'Triangle'],
    ['oscWave', 0.6666667, 'Saw'],
    ['oscWave', 0.8, 'Saw'],
    ['nfilMod', 0.3, 'LP'],
    ['nfilMod', 0.5, 'BP'],
    ['nfilMod', 0.7, 'HP'],
    ['nenvMod', 0.33333334, 'Exp'],
    ['nenvMod', 0.34, 'Lin'],
    ['nenvMod', 0.6666667, 'Lin'],
    ['nenvMod', 0.7, 'Mod'],
    ['modMode', 0.3, 'Decay'],
    ['modMode', 0.33333334, 'Sine'],
    ['modMode', 0.7, 'Noise'],
  ];
  it.each(cases)('%s %s reads %s', (key, v, label) => {
    expect(formatParam(key, with_({ [key]: v }))).toBe(label);
  });

  it('the envelope rule drives the Lin time shown', () => {
    // 0.3 was "Lin" under a quarter rule but plays Exp.
    expect(choiceIndex('nenvMod', 0.3)).toBe(0);
    expect(formatParam('nenvDcy', with_({ nenvMod: 0.3, nenvDcy: 0.3 }))).toBe('79 ms');
  });
});

describe('typed entry', () => {
  const cases: Array<[ParamKey, Partial<Params>, string, number | null]> = [
    ['oscFreq', {}, '1.26k', 0.5997802],
    ['oscFreq', {}, '1.26 kHz', 0.5997802],
    ['oscFreq', {}, '632 Hz', 0.4998957],
    ['oscFreq', {}, '20', 0],
    ['oscFreq', {}, '25000', 1],
    ['oscFreq', {}, '-5', null],
    ['oscFreq', {}, '5 st', null],
    ['oscFreq', {}, 'loud', null],
    ['modAmt', DECAY, '+23 st', 0.7447363],
    ['modAmt', DECAY, '-96', 0],
    ['modAmt', SINE, '48', 1],
    ['modAmt', SINE, '12 Hz', null],
    ['modRate', DECAY, 'no sweep', 0],
    ['modRate', DECAY, 'inf', 0],
    ['modRate', DECAY, '∞', 0],
    ['modRate', DECAY, '353 ms', 0.5002428],
    ['modRate', DECAY, '0', null],
    ['modRate', SINE, '2k', 1],
    ['modRate', SINE, '17.78 Hz', 0.4999844],
    ['oscAtk', {}, '0', 0],
    ['oscAtk', {}, '315.48 ms', 0.5000006],
    ['oscAtk', {}, '0.31548 s', 0.5000006],
    ['oscAtk', {}, '1 minute', null],
    ['oscDcy', {}, '10 secs', 1],
    ['nenvDcy', LIN, '52.95', 0.2999857],
    ['nenvDcy', {}, '79.43', 0.2999951],
    ['nfilQ', {}, '1', 0.2],
    ['nfilQ', {}, '0', null],
    ['mix', { mix: 0.1 }, 'Osc 70% · Noise 10%', 0.3],
    ['mix', { mix: 0.1 }, 'Osc 90% · Noise 25%', 0.25],
    ['mix', { mix: 0.1 }, 'osc 80 / noise 20', 0.2],
    ['mix', { mix: 0.1 }, 'osc 60', 0.4],
    ['mix', { mix: 0.1 }, 'noise 35%', 0.35],
    ['mix', { mix: 0.1 }, '35', 0.35],
    ['mix', { mix: 0.1 }, 'half', null],
    ['distAmt', {}, '50%', 0.5],
    ['distAmt', {}, '50 dB', null],
    ['distAmt', {}, '-5', null],
    ['eqGain', {}, '+3 dB', 0.5375],
    ['eqGain', {}, '50', 1],
    ['level', {}, '-inf', 0],
    ['level', {}, '-INF dB', 0],
    ['level', {}, '-21', 0.5],
    ['level', {}, '+10 dB', 1],
    ['oscVel', {}, '40%', 0.2],
    ['oscVel', {}, '300', 1],
    ['oscWave', {}, 'triangle', 0.5],
    ['oscWave', {}, 'Saw', 1],
    ['oscWave', {}, 'Square', null],
    ['nenvMod', {}, 'lin', 0.5],
  ];
  it.each(cases)('%s %j: %j gives %s', (key, changes, text, expected) => {
    const v = parseParamText(key, text, with_(changes));
    if (expected === null) expect(v).toBeNull();
    else expect(v).toBeCloseTo(expected, 6);
  });

  it('typing 1.26k on Freq shows 1.26 kHz', () => {
    const params = defaultParams();
    params.oscFreq = parseParamText('oscFreq', '1.26k', params)!;
    expect(formatParam('oscFreq', params)).toBe('1.26 kHz');
  });

  it('every shown value typed back gives the same text', () => {
    const params = with_({ oscAtk: 0.42, nenvAtk: 0.3, nenvMod: 0.5, modMode: 0.5, modRate: 0.61, mix: 0.37 });
    for (const row of paramTable) {
      const shown = formatParam(row.key, params);
      const again = { ...params, [row.key]: parseParamText(row.key, shown, params) };
      expect(formatParam(row.key, again), row.key).toBe(shown);
    }
  });
});

describe('groups', () => {
  it('keeps the display order within each group', () => {
    expect(paramsInGroup('Oscillator').map((r) => r.label)).toEqual(['Wave', 'Freq', 'Pitch Mod', 'Mod Amount', 'Mod Rate', 'Attack', 'Decay']);
    expect(paramsInGroup('Velocity').map((r) => r.key)).toEqual(['oscVel', 'nVel', 'modVel']);
    expect(paramTable).toHaveLength(21);
  });
});

describe('pitch offset', () => {
  const cases: Array<[number, string, string]> = [
    [0, '0 st', 'no offset'],
    [0.04, '0 st', 'no offset'],
    [1, '+1 st', '1 semitone up'],
    [1.5, '+1.5 st', '1.5 semitones up'],
    [-2.25, '-2.3 st', '2.3 semitones down'],
    [-15, '-15 st', '15 semitones down'],
  ];
  it.each(cases)('%s semitones', (p, shown, words) => {
    expect(formatPitch(p)).toBe(shown);
    expect(pitchWords(p)).toBe(words);
  });

  it('maps the knob both ways', () => {
    expect(pitchToKnob(15)).toBe(1);
    expect(pitchToKnob(-15)).toBe(0);
    expect(knobToPitch(0.55)).toBe(1.5);
    expect(knobToPitch(0.123456)).toBe(-11.296);
  });
});
