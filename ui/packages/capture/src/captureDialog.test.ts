import { describe, expect, it } from 'vitest';
import { headerLine, keyFills } from './CaptureDialog';
import { keepChoice } from './inputs';

const base = { elapsed: 12, budgetSecs: 40, armedWaitSecs: 75 };

describe('the capture card', () => {
  it.each<[string, Parameters<typeof headerLine>[0], Partial<Parameters<typeof headerLine>[1]>, [string, string]]>([
    ['before a take', 'leadin', {}, ['Backup', 'Waiting for Sound']],
    ['armed', 'armed', {}, ['Backup', 'Up to 1:15']],
    ['recording', 'recording', {}, ['Received 0:12', 'Up to 0:40']],
    ['reading a take', 'processing', { takeSecs: 31 }, ['Reading', '0:31']],
    ['reading a file of unknown length', 'processing', { takeSecs: null }, ['Reading', '']],
    ['done in part', 'done', { partial: true }, ['Backup', 'Read in Part']],
    ['a takes card', 'takes', { takeNumber: 2 }, ['Backup', 'Take 2']],
    ['a restore check that matched', 'takes', { lcd: 'MATCH' }, ['Check', 'Matches']],
    ['a failure', 'failed', {}, ['Backup', 'Not Read']],
  ])('the header %s', (_n, phase, extra, line) => {
    expect(headerLine(phase, { ...base, ...extra })).toEqual(line);
  });

  it('a partial result that names its sounds lights those keys; otherwise the share', () => {
    const some = Array.from({ length: 16 }, (_, i) => i % 3 !== 0);
    expect(keyFills('done', 4, some, true)).toEqual(some.map((on) => (on ? 1 : 0)));
    expect(keyFills('done', 2.5, null, true)).toEqual([1, 1, 0.5, ...new Array(13).fill(0)]);
    expect(keyFills('done', 16, some, false)).toEqual(new Array(16).fill(1));
  });
});

describe('keeping the chosen input', () => {
  const list = [{ deviceId: 'default', label: 'Default' }, { deviceId: 'b2', label: 'Line In (2 ch)' }];
  it.each([
    ['listed under its id', 'b2', 'Line In (2 ch)', 'b2'],
    ['given a new id once the stream ended', 'b1', 'Line In (2 ch)', 'b2'],
    ['gone for now: kept, it may come back', 'c1', 'USB', 'c1'],
    ['the default', '', null, ''],
  ])('%s', (_n, chosen, label, kept) => {
    expect(keepChoice(chosen, label, list)).toBe(kept);
  });
});
