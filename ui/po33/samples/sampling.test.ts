import { describe, expect, it } from 'vitest';
import { runSampling, samplingStartText, samplingStepText, type SamplingStep } from './sampling';

function harness(opts: { playFails?: boolean } = {}) {
  const log: string[] = [];
  const sleeps: { ms: number; resolve: () => void }[] = [];
  let endPlay: () => void = () => {};
  const deps = {
    sleep: (ms: number) => new Promise<void>((resolve) => sleeps.push({ ms, resolve })),
    play: (samples: Float32Array, rate: number) => {
      log.push(`play ${samples.length}@${rate}`);
      if (opts.playFails) throw new Error('no output');
      return { done: new Promise<void>((resolve) => { endPlay = resolve; }), stop: () => { log.push('stop playback'); endPlay(); } };
    },
  };
  const onStep = (s: SamplingStep) => log.push(s.kind === 'countIn' ? `countIn ${s.count}` : s.kind);
  const tick = async () => {
    await new Promise((r) => setTimeout(r, 0));
  };
  return { log, sleeps, deps, onStep, tick, endPlay: () => endPlay() };
}

describe('runSampling', () => {
  it('counts in 3, 2, 1 at 1 s, holds 300 ms, plays at 48 kHz and tells to release', async () => {
    const h = harness();
    const run = runSampling(new Float32Array(10), h.onStep, h.deps);
    for (let i = 0; i < 4; i++) {
      await h.tick();
      h.sleeps[i].resolve();
    }
    await h.tick();
    h.endPlay();
    expect(await run.done).toBe(true);
    expect(h.sleeps.map((s) => s.ms)).toEqual([1000, 1000, 1000, 300]);
    expect(h.log).toEqual(['countIn 3', 'countIn 2', 'countIn 1', 'hold', 'playing', 'play 10@48000', 'release']);
  });

  it.each([
    ['during the count-in', 1, ['countIn 3', 'countIn 2', 'stopped']],
    ['during the hold', 3, ['countIn 3', 'countIn 2', 'countIn 1', 'hold', 'stopped']],
  ])('stops at once %s', async (_, waits, steps) => {
    const h = harness();
    const run = runSampling(new Float32Array(10), h.onStep, h.deps);
    for (let i = 0; i < waits; i++) {
      await h.tick();
      h.sleeps[i].resolve();
    }
    await h.tick();
    run.stop();
    expect(await run.done).toBe(false);
    expect(h.log).toEqual(steps);
  });

  it('stops the playback and reports stopped', async () => {
    const h = harness();
    const run = runSampling(new Float32Array(10), h.onStep, h.deps);
    for (let i = 0; i < 4; i++) {
      await h.tick();
      h.sleeps[i].resolve();
    }
    await h.tick();
    run.stop();
    expect(await run.done).toBe(false);
    expect(h.log.slice(-3)).toEqual(['play 10@48000', 'stop playback', 'stopped']);
  });

  it('reports a playback failure as stopped', async () => {
    const h = harness({ playFails: true });
    const run = runSampling(new Float32Array(10), h.onStep, h.deps);
    for (let i = 0; i < 4; i++) {
      await h.tick();
      h.sleeps[i].resolve();
    }
    expect(await run.done).toBe(false);
    expect(h.log.slice(-2)).toEqual(['play 10@48000', 'stopped']);
  });
});

describe('samplingStepText', () => {
  it.each([
    [{ kind: 'countIn', count: 2 }, 'Get ready to hold record + 7 on the PO-33. 2…'],
    [{ kind: 'hold' }, 'Hold record + 7 now.'],
    [{ kind: 'playing' }, 'Keep holding record + 7 while it plays.'],
    [{ kind: 'release' }, 'Release record + 7. Slot 7 is sampled.'],
    [{ kind: 'stopped' }, 'Stopped. Release record + 7, then sample it again.'],
  ] as [SamplingStep, string][])('%j', (step, text) => {
    expect(samplingStepText(step, 7)).toBe(text);
  });

  it('has a start text', () => {
    expect(samplingStartText(7)).toBe('Press Start, then hold record + 7 on the PO-33 when told.');
  });
});
