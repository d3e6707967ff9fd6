import { afterEach, describe, expect, it, vi } from 'vitest';
import { portOf } from '../../dsp/src/worklet.test-support';
import { StarvationWatch } from './starvation';
import { PcmCaptureProcessor } from './pcmCapture.worklet';

const RATE = 48_000;
const Q = 128;
const QMS = (Q / RATE) * 1000;

/**
 * A take as the render thread sees it, one letter per quantum's worth of time: s sound,
 * 0 digital silence, k a skipped quantum (the render clock jumps over it), d a quantum the
 * engine dropped before the worklet (no skip, no zeros: it never comes), L the blocks
 * stalling 300 ms and then coming in one burst until they catch up. Quanta come
 * in bursts of `burst` (a device callback's worth), so the wall clock moves in steps; with
 * `lead` the first bursts come later and later until the blocks run that far behind.
 */
interface Shape { burst?: () => number; lead?: number }

function run(script: string, { burst = () => 4, lead = 0 }: Shape = {}) {
  const watch = new StarvationWatch(RATE);
  let frame = 0;
  let clock = 1_000;  // when the next quantum is due
  let wall = clock;
  let left = 0;
  let behind = 0;
  for (const c of script) {
    if (c === 'L') {
      wall = Math.max(wall, clock) + 300;
      continue;
    }
    clock += QMS;
    if (c === 'k') frame += Q;
    if (c === 'k' || c === 'd') continue;
    if (left-- <= 0) {
      left = burst() - 1;
      // A settling start: each burst comes a little later than the last, up to `lead`.
      behind = Math.min(lead, behind + 4 * QMS);
      wall = Math.max(wall, clock + behind);
    }
    watch.block(frame, Q, wall, c === 's');
    frame += Q;
  }
  return watch.report();
}

const sound = (n: number) => 's'.repeat(n);
const zeros = (n: number) => '0'.repeat(n);
/** A seeded stream of burst lengths from 1 to 16 quanta, as a loaded device hands them over. */
function jitter(seed: number) {
  let x = seed;
  return () => {
    x = (x * 1_103_515_245 + 12_345) % 2 ** 31;
    return 1 + (x % 16);
  };
}

describe('the starvation watch', () => {
  it.each([
    ['a steady take', sound(2000), {}, { skips: 0, shortMs: 0, dropouts: 0, gaps: 0 }],
    ['a take that settles 70 ms behind the clock at its start', sound(2000), { lead: 70 }, { gaps: 0 }],
    ['blocks in uneven bursts of up to 16 quanta', sound(15_000), { burst: jitter(7) }, { gaps: 0 }],
    ['skips and stalls before the first sound lose nothing', `${zeros(40)}kkkL${zeros(10)}${sound(400)}`, {}, { gaps: 0 }],
    ['a skipped quantum after sound', `${sound(100)}kk${sound(100)}`, {}, { skips: 1, skippedFrames: 2 * Q, gaps: 1 }],
    // The render catches up, but what ran over the input's buffer during the stall is lost.
    ['a 300 ms stall whose blocks then come in a burst', `${sound(300)}L${sound(600)}`, {}, { lates: 1, shortMs: 0, gaps: 1 }],
    ['two stalls that catch up, in uneven bursts', `${sound(300)}L${sound(600)}L${sound(600)}`, { burst: jitter(3) }, { lates: 2, gaps: 2 }],
    ['300 ms of blocks that never come', `${sound(300)}${'d'.repeat(112)}${sound(600)}`, {}, { skips: 0, dropouts: 0, gaps: 1 }],
    ['a long digital silence between sounds is the recording\'s own', `${sound(100)}${zeros(1000)}${sound(100)}`, {}, { dropouts: 0, gaps: 0 }],
    ['silence after the last sound is the end of the take', `${sound(100)}${zeros(500)}`, {}, { dropouts: 0, gaps: 0 }],
    // A starved capture thread hands over about 10 ms of zeros once and loses the packet under them.
    ['one 10 ms run of zeros in the middle of sound', `${sound(50)}${zeros(4)}${sound(50)}`, {}, { dropouts: 1, gaps: 1 }],
    ['two of them', `${sound(50)}${zeros(4)}${sound(50)}${zeros(4)}${sound(50)}`, {}, { dropouts: 2, gaps: 2 }],
  ])('%s', (_name, script, shape, expected) => {
    expect(run(script, shape)).toMatchObject(expected);
  });

  it.each([
    ['in steady bursts', {}],
    ['in uneven bursts', { burst: jitter(11) }],
    ['after a start that settled 70 ms behind', { lead: 70 }],
  ] as [string, Shape][])('blocks dropped before the worklet, with no skip and no zeros, starve a take %s', (_name, shape) => {
    // A dozen drops of four quanta (about 11 ms each) over a 12 s take: 128 ms of sound gone.
    const take = `${sound(400)}${`dddd${sound(350)}`.repeat(12)}${sound(400)}`;
    const report = run(take, shape);
    expect(report).toMatchObject({ skips: 0, dropouts: 0, gaps: 1 });
    // The settling start counts too when the sound starts with the first block.
    expect(report.shortMs).toBeGreaterThan(120);
    expect(report.shortMs).toBeLessThan(140 + (shape.lead ?? 0));
  });

  it('a capture chopped into stretches of sound with zeros between is starved', () => {
    // What a starved input stage gives: about 10 ms of sound, then the rest of a block of silence.
    const chopped = `${sound(20)}${`${sound(4)}${zeros(3)}`.repeat(185)}${sound(200)}`;
    const report = run(chopped);
    expect(report.dropouts).toBe(185);
    expect(report.gaps).toBe(185);
  });
});

describe('the capture worklet reports what it was starved of', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    delete (globalThis as { currentFrame?: number }).currentFrame;
  });

  it('posts the watch\'s report with the flush, from the render clock and the wall clock', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000);
    const scope = { currentFrame: 0 };
    Object.defineProperty(globalThis, 'currentFrame', { get: () => scope.currentFrame, configurable: true });
    vi.stubGlobal('sampleRate', RATE);
    const node = new PcmCaptureProcessor();
    const { posted } = portOf(node);
    const quantum = () => [Float32Array.from({ length: Q }, (_, i) => Math.sin(i))];
    const play = (n: number) => {
      for (let i = 0; i < n; i++) {
        node.process([quantum()]);
        scope.currentFrame += Q;
        vi.advanceTimersByTime(QMS);
      }
    };
    play(100);
    scope.currentFrame += 10 * Q;  // the render clock jumps
    play(100);
    vi.advanceTimersByTime(500);  // half a second of blocks that never come
    play(400);
    portOf(node).onmessage!({ data: 'flush' });
    const report = (posted.at(-1) as { starvation: { shortMs: number } }).starvation;
    expect(posted.at(-1)).toMatchObject({ done: true, starvation: { skips: 1, skippedFrames: 10 * Q, lates: 1, gaps: 2 } });
    expect(Math.abs(report.shortMs - 500)).toBeLessThan(5);
  });
});
