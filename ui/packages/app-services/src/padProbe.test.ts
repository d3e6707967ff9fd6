import { beforeEach, describe, expect, it } from 'vitest';
import { median, padSamples, probeReport, startPadProbe, summarise, type PadProbeSample } from './padProbe';

const sample = (pressToStartMs: number, over: Partial<PadProbeSample> = {}): PadProbeSample => ({
  renderMs: 20, pressToStartMs, audioSeconds: 0.5, baseLatencyMs: 0, outputLatencyMs: 0, ...over,
});

describe('median', () => {
  it.each<[string, number[], number]>([
    ['empty', [], 0],
    ['odd count', [30, 10, 20], 20],
    ['even count takes the mean of the middle two', [80, 130], 105],
    ['unsorted even', [4, 1, 3, 2], 2.5],
  ])('%s', (_n, values, expected) => expect(median(values)).toBe(expected));
});

describe('the sample list and its summary', () => {
  beforeEach(() => padSamples.clear());

  it('keeps the 40 newest of 41 presses', () => {
    for (let i = 1; i <= 41; i++) padSamples.add(sample(i));
    expect(padSamples.list()).toHaveLength(40);
    expect(padSamples.list()[0].pressToStartMs).toBe(2);
  });

  it.each<[string, PadProbeSample[], string]>([
    ['one press: singular words', [sample(50)], 'Pad-to-sound probe, 1 press'],
    ['80 and 130 ms: median 105', [sample(80), sample(130)], 'Press to sound (median, estimated): 105 ms, worst 130 ms'],
    ['latencies count towards press to sound', [sample(60, { baseLatencyMs: 10, outputLatencyMs: 30.4 })], 'Press to sound (median, estimated): 100 ms, worst 100 ms'],
  ])('%s', (_n, list, line) => {
    expect(probeReport(summarise(list), 'UA').split('\n')).toContain(line);
  });

  it('the whole report', () => {
    expect(probeReport(summarise([sample(80, { audioSeconds: 1.26, baseLatencyMs: 5, outputLatencyMs: 12 })]), 'Agent/1')).toBe([
      'Pad-to-sound probe, 1 press',
      'Press to sound (median, estimated): 97 ms, worst 97 ms',
      'Press to start (median): 80 ms',
      'Render over IPC (median): 20 ms',
      'Audio returned per press (median): 1.3 s',
      'Audio context latency: base 5 ms, output 12 ms',
      'Agent/1',
    ].join('\n'));
  });

  it('a probe measures from its own press; a context without latencies gives 0; nothing while beta mode is off', () => {
    let t = 1000;
    expect(startPadProbe(() => t, () => false)).toBeNull();
    const a = startPadProbe(() => t, () => true)!;
    t = 1010;
    const b = startPadProbe(() => t, () => true)!;
    t = 1030;
    a.rendered(0.25);
    b.rendered(0.5);
    t = 1050;
    b.started({} as BaseAudioContext);
    a.started({ baseLatency: 0.01, outputLatency: 0.02 } as unknown as BaseAudioContext);
    expect(padSamples.list()).toEqual([
      { renderMs: 20, pressToStartMs: 40, audioSeconds: 0.5, baseLatencyMs: 0, outputLatencyMs: 0 },
      { renderMs: 30, pressToStartMs: 50, audioSeconds: 0.25, baseLatencyMs: 10, outputLatencyMs: 20 },
    ]);
    expect(summarise(padSamples.list()).pressToSoundMs).toBe(60);
  });
});
