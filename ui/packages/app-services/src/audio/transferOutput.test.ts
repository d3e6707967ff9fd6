import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeContext, installFakeAudio } from './fakeAudio.test-support';
import { OutputWatch } from './outputWatch';

const RATE = 44100;
const QUANTUM_MS = (128 / RATE) * 1000;

/** Quanta of 128 frames handed over in bursts of `burst`, each burst on time unless `late` says otherwise. */
function clockOf(quanta: number, burst: number, late: (atMs: number) => number = () => 0): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  let delay = 0;
  for (let q = 0; q < quanta; q++) {
    const due = Math.floor(q / burst) * burst * QUANTUM_MS;
    delay = Math.max(delay, late(due));
    out.push([128, due + delay]);
  }
  return out;
}

/**
 * An engine that renders the quanta it missed at once when it runs again: quanta due while
 * the clock stood still from `from` for `ms` all come at its end, then the clock is on time.
 */
function caughtUp(quanta: number, burst: number, stalls: Array<[from: number, ms: number]>): Array<[number, number]> {
  return clockOf(quanta, burst).map(([frames, due]) => {
    const stall = stalls.find(([from, ms]) => due >= from && due < from + ms);
    return [frames, stall ? stall[0] + stall[1] : due];
  });
}

/** A clock held still from `from` for `ms`, then caught up but for `lost` ms it stays behind for good. */
function serverStopped(quanta: number, burst: number, from: number, ms: number, lost: number): Array<[number, number]> {
  return caughtUp(quanta, burst, [[from, ms]]).map(([frames, at]) => [frames, at >= from + ms ? at + lost : at]);
}

describe('the output watch counts the stalls that outran the buffer', () => {
  const stallAt = (from: number, ms: number) => (t: number) => (t >= from ? ms : 0);
  // Allowance 100 ms, known from the start unless `knownAt` (ms of render clock) says when it came.
  it.each([
    ['on time, one quantum at a time', clockOf(4000, 1), 0],
    ['on time, in bursts of 16 quanta', clockOf(4000, 16), 0],
    ['on time, in bursts nearly as long as the allowance, known late', clockOf(4000, 35), 0, 3000],
    ['a clock left 60 ms behind for good (the device lost that much)', clockOf(4000, 4, stallAt(2000, 60)), 1],
    ['a clock left 15 ms behind for good', clockOf(4000, 4, stallAt(2000, 15)), 0],
    ['a stall longer than the buffer', clockOf(4000, 4, stallAt(2000, 300)), 1],
    ['two stalls, each longer than the buffer', clockOf(4000, 4, (t) => (t >= 5000 ? 500 : t >= 2000 ? 250 : 0)), 2],
    ['a stall longer than the buffer, the clock caught up after it', caughtUp(4000, 4, [[2000, 300]]), 1],
    ['two stalls, each caught up', caughtUp(4000, 4, [[2000, 300], [6000, 150]]), 2],
    ['a short stall caught up', caughtUp(4000, 4, [[2000, 60]]), 0],
    ['a stall before the allowance was known, still behind', clockOf(4000, 4, stallAt(500, 300)), 1, 3000],
    ['a stall before the allowance was known, caught up before it came', caughtUp(4000, 4, [[500, 300]]), 1, 3000],
    ['a stall shorter than the buffer before the allowance was known', caughtUp(4000, 4, [[500, 60]]), 0, 3000],
    ['a stall before and one after the allowance was known', caughtUp(4000, 4, [[500, 300], [6000, 300]]), 2, 3000],
    ['never known until the report, a stall caught up', caughtUp(4000, 4, [[2000, 300]]), 1, Infinity],
  ])('%s', (_name, blocks, gaps, knownAt = 0) => {
    const watch = new OutputWatch(RATE, knownAt === 0 ? 100 : null);
    let known = knownAt === 0;
    for (const [frames, at] of blocks) {
      if (!known && at >= knownAt) {
        watch.allow(100);
        known = true;
      }
      watch.block(frames, 1000 + at);
    }
    if (!known) watch.allow(100);
    expect(watch.report().gaps).toBe(gaps);
  });
});

/** Bursts of `burst` quanta, each late by its own `late(k)` ms (k: the burst's number), none late for good. */
function jittered(quanta: number, burst: number, late: (k: number) => number): Array<[number, number]> {
  return clockOf(quanta, burst).map(([frames, due], q) => [frames, due + late(Math.floor(q / burst))]);
}

describe('on a context that holds a large output buffer, a stall of what feeds the sound server counts', () => {
  // As headless Chromium on PulseAudio reports it: 8,192-frame bursts (186 ms) and 0.6 s of
  // output latency. Stopping Chromium's audio process left the sound server's buffer dry after
  // about 447 ms (a 461 ms stop played a 14 ms gap), whatever the latency says, and the engine
  // counted no underrun; whole sends on a busy machine came at most 377 ms late.
  const ctx = { baseLatency: 8192 / RATE, outputLatency: 0.6 } as AudioContext;
  const burst = 64;
  // Each burst late by its own amount, 0 to 190 ms, with no drift of the clock over time.
  const seeded = (seed: number) => (k: number) => ((Math.imul(seed * 7919 + k, 2_654_435_761) >>> 0) % 191);
  it.each([
    ['bursts up to 190 ms late, as on a busy machine', jittered(12_000, burst, seeded(3)), 0],
    ['a 300 ms stall the sound server rides through', caughtUp(12_000, burst, [[9000, 300]]), 0],
    ['a stall that left the sound server 10 ms without samples', caughtUp(12_000, burst, [[9000, 457]]), 1],
    ['a stall that left it 14 ms without samples', caughtUp(12_000, burst, [[9000, 461]]), 1],
    ['a stall that left it 32 ms without samples', caughtUp(12_000, burst, [[9000, 479]]), 1],
    ['one that left it 130 ms without samples, caught up', caughtUp(12_000, burst, [[9000, 580]]), 1],
    // The sound server stopped 0.3 s: on its return it takes back what its own buffer played
    // meanwhile, and the rest is a gap its device played, which the clock never makes up.
    ['the sound server stopped 0.3 s, its device left 114 ms without samples', serverStopped(12_000, burst, 9000, 300, 114), 1],
    ['the sound server stopped 0.2 s, its buffer rode through', serverStopped(12_000, burst, 9000, 200, 0), 0],
    ['the sound server stopped 0.2 s, its device left 22 ms without samples', serverStopped(12_000, burst, 9000, 200, 22), 1],
  ])('%s', async (_name, blocks, gaps) => {
    const { stallAllowanceMs } = await import('./transferOutput');
    const watch = new OutputWatch(RATE, stallAllowanceMs(ctx));
    for (const [frames, at] of blocks) watch.block(frames, 1000 + at);
    expect(watch.report().gaps).toBe(gaps);
  });
});

// The first import transforms the module graph once; on a busy machine that can take long.
beforeAll(async () => {
  installFakeAudio();
  await import('./transferOutput');
  vi.unstubAllGlobals();
}, 120_000);
beforeEach(() => {
  vi.resetModules();
  installFakeAudio();
});
afterEach(() => vi.unstubAllGlobals());

/**
 * A context that honours latencyHint (the transfers' one holds 60 ms, the pads' 3 ms), runs
 * the output watch as its worklet on the render clock `blocks`, and may count underruns.
 */
function installHonouringContext(blocks: Array<[number, number]>, underrunsWhilePlaying: number | null) {
  class WatchedContext extends FakeContext {
    baseLatency: number;
    outputLatency = 0;
    audioWorklet = { addModule: async () => {} };
    playbackStats?: { underrunEvents: number };
    constructor(options?: { latencyHint?: unknown }) {
      super();
      this.baseLatency = options?.latencyHint !== undefined ? 0.06 : 0.003;
      if (underrunsWhilePlaying !== null) this.playbackStats = { underrunEvents: 3 };
    }
    createBufferSource() {
      const source = super.createBufferSource();
      const end = source.end.bind(source);
      source.end = () => {
        if (this.playbackStats) this.playbackStats.underrunEvents += underrunsWhilePlaying ?? 0;
        end();
      };
      return source;
    }
  }
  class FakeWorkletNode {
    port: { onmessage: ((e: { data: unknown }) => void) | null; postMessage(m: unknown): void; close(): void };
    constructor(_ctx: WatchedContext, _name: string, options: { processorOptions: { allowanceMs: number | null } }) {
      // The whole render clock has run by the time anyone asks, under the first allowance.
      const watch = new OutputWatch(RATE, options.processorOptions.allowanceMs);
      for (const [frames, at] of blocks) watch.block(frames, at);
      const port = {
        onmessage: null as ((e: { data: unknown }) => void) | null,
        postMessage: (m: unknown) => {
          const allowance = (m as { allowanceMs?: unknown })?.allowanceMs;
          if (typeof allowance === 'number') watch.allow(allowance);
          if (m === 'report') queueMicrotask(() => port.onmessage?.({ data: watch.report() }));
        },
        close() {},
      };
      this.port = port;
    }
    connect() {}
    disconnect() {}
  }
  vi.stubGlobal('AudioContext', WatchedContext);
  vi.stubGlobal('AudioWorkletNode', FakeWorkletNode);
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('a transfer on its own context', () => {
  it.each([
    ['a render clock on time', clockOf(2000, 8), null, false],
    ['a render clock that falls behind by more than the output holds', clockOf(2000, 8, (t) => (t >= 1000 ? 200 : 0)), null, true],
    ['a render clock that stalls longer than the output holds and catches up', caughtUp(2000, 8, [[1000, 200]]), null, true],
    ['an engine that counts two underruns while it plays', clockOf(2000, 8), 2, true],
    ['an engine that counts none', clockOf(2000, 8), 0, false],
  ])('%s', async (_name, blocks, underruns, interrupted) => {
    installHonouringContext(blocks, underruns);
    const { playTransfer, transferAudioContext } = await import('./transferOutput');
    const { sharedAudioContext } = await import('./audio');
    const played = playTransfer({ samples: new Float32Array(64), sampleRate: RATE });
    await flush();
    const ctx = transferAudioContext() as unknown as FakeContext;
    expect(ctx).not.toBe(sharedAudioContext());
    expect(ctx.sources[0].outputs).toEqual([ctx.destination]);
    ctx.sources[0].end();
    expect(await played.done).toEqual({ ended: true, interrupted });
  });

  it('a stopped transfer is not ended and reports no gap', async () => {
    installHonouringContext(clockOf(2000, 8, (t) => (t >= 1000 ? 200 : 0)), null);
    const { playTransfer } = await import('./transferOutput');
    const played = playTransfer({ samples: new Float32Array(64), sampleRate: RATE });
    await flush();
    played.stop();
    expect(await played.done).toEqual({ ended: false, interrupted: false });
  });

  it('its position is the context clock since it started, up to its length', async () => {
    installHonouringContext(clockOf(2000, 8), null);
    const { playTransfer, transferAudioContext } = await import('./transferOutput');
    const ctx = transferAudioContext() as unknown as FakeContext;
    ctx.currentTime = 5;
    const played = playTransfer({ samples: new Float32Array(RATE * 2), sampleRate: RATE });
    expect(played.position()).toBeNull();
    await flush();
    ctx.currentTime = 5.5;
    expect(played.position()).toEqual({ at: 0.5, total: 2 });
    ctx.currentTime = 9;
    expect(played.position()).toEqual({ at: 2, total: 2 });
  });

  it.each([
    ['the engine refuses to start the source', (ctx: FakeContext) => { ctx.failStart = true; }, 'start failed'],
    ['the context refuses the sound\'s rate', (ctx: FakeContext) => { ctx.createBuffer = () => { throw new Error('bad rate'); }; }, 'bad rate'],
  ])('%s: it could not start, and says why', async (_name, refuse, reason) => {
    installHonouringContext(clockOf(2000, 8), null);
    const { playTransfer, transferAudioContext } = await import('./transferOutput');
    refuse(transferAudioContext() as unknown as FakeContext);
    await expect(playTransfer({ samples: new Float32Array(64), sampleRate: RATE }).done).rejects.toThrow(reason);
  });
});
