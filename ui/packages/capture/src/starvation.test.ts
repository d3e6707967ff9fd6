import { afterEach, describe, expect, it, vi } from 'vitest';
import { DROPOUTS_ALLOWED, createStarvationWatch } from './starvation';
import { PCM_CAPTURE_SOURCE } from './pcmCaptureSource';

const RATE = 48_000;
const Q = 128;
const QMS = (Q / RATE) * 1000;

/**
 * A take as the render thread sees it, one letter per quantum: s sound, 0 digital silence,
 * k a skipped quantum (the render clock jumps over it), L the wall clock running 300 ms
 * ahead of the render clock (the blocks come late). Quanta come in bursts of four, as a
 * device callback hands them over, so the wall clock moves in steps.
 */
function run(script: string) {
  const watch = createStarvationWatch(RATE);
  let frame = 0;
  let wall = 1_000;
  let inBurst = 0;
  for (const c of script) {
    if (c === 'k') {
      frame += Q;
      continue;
    }
    if (c === 'L') {
      wall += 300;
      continue;
    }
    if (inBurst === 0) wall += 4 * QMS;
    inBurst = (inBurst + 1) % 4;
    watch.block(frame, Q, wall, c === 's');
    frame += Q;
  }
  return watch.report();
}

const sound = (n: number) => 's'.repeat(n);
const zeros = (n: number) => '0'.repeat(n);

describe('the starvation watch', () => {
  it.each([
    ['a steady take', sound(2000), { skips: 0, lates: 0, dropouts: 0, gaps: 0 }],
    ['skips and lateness before the first sound lose nothing', `${zeros(40)}kkkL${zeros(10)}${sound(400)}`, { gaps: 0 }],
    ['a skipped quantum after sound', `${sound(100)}kk${sound(100)}`, { skips: 1, skippedFrames: 2 * Q, gaps: 1 }],
    ['blocks falling 300 ms behind the clock', `${sound(100)}L${sound(100)}`, { lates: 1, gaps: 1 }],
    ['late, caught up, then late again', `${sound(100)}L${sound(100)}${sound(100)}L${sound(100)}`, { lates: 2, gaps: 2 }],
    ['a long digital silence between sounds is the recording\'s own', `${sound(100)}${zeros(1000)}${sound(100)}`, { dropouts: 0, gaps: 0 }],
    ['silence after the last sound is the end of the take', `${sound(100)}${zeros(500)}`, { dropouts: 0, gaps: 0 }],
    ['two short dropouts can be a file\'s own edits', `${sound(50)}${zeros(4)}${sound(50)}${zeros(4)}${sound(50)}`, { dropouts: 2, gaps: 0 }],
  ])('%s', (_name, script, expected) => {
    expect(run(script)).toMatchObject(expected);
  });

  it('a capture chopped into stretches of sound with zeros between is starved', () => {
    // What a starved input stage gives: about 10 ms of sound, then the rest of a block of silence.
    const chopped = `${sound(20)}${`${sound(4)}${zeros(3)}`.repeat(185)}${sound(200)}`;
    const report = run(chopped);
    expect(report.dropouts).toBe(185);
    expect(report.gaps).toBe(185 - DROPOUTS_ALLOWED);
  });
});

describe('the capture worklet reports what it was starved of', () => {
  afterEach(() => vi.useRealTimers());

  it('posts the watch\'s report with the flush, from the render clock and the wall clock', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000);
    const posted: unknown[] = [];
    const scope = { currentFrame: 0, sampleRate: RATE };
    class Base {
      port = { onmessage: null as ((e: { data: unknown }) => void) | null, postMessage: (m: unknown) => posted.push(m) };
    }
    let Processor: (new () => Base & { process(inputs: Float32Array[][]): boolean }) | null = null;
    new Function('AudioWorkletProcessor', 'registerProcessor', 'scope', `with (scope) { ${PCM_CAPTURE_SOURCE} }`)(
      Base, (_: string, cls: typeof Processor) => { Processor = cls; }, scope,
    );
    const node = new Processor!();
    const quantum = () => [Float32Array.from({ length: Q }, (_, i) => Math.sin(i))];
    for (let i = 0; i < 100; i++) {
      node.process([quantum()]);
      scope.currentFrame += Q;
      vi.advanceTimersByTime(QMS);
    }
    scope.currentFrame += 10 * Q;
    node.process([quantum()]);
    vi.advanceTimersByTime(500);
    node.process([quantum()]);
    node.port.onmessage!({ data: 'flush' });
    expect(posted.at(-1)).toMatchObject({ done: true, starvation: { skips: 1, skippedFrames: 10 * Q, lates: 1, gaps: 2 } });
  });
});
