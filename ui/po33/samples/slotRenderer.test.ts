import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultSlot, OUTPUT_RATE, renderSlot, type Po33KitSlot } from './slots';
import { slotRenderer, type Resampler } from './slotRenderer';

// A stand-in for the native call: a plain linear resampler that records what it was asked.
function fakeResampler() {
  const calls: { frames: number; inRate: number; outRate: number }[] = [];
  let fail = false;
  const resample: Resampler = async (samples, inRate, outRate) => {
    calls.push({ frames: samples.length, inRate, outRate });
    if (fail) throw new Error('native side gone');
    const n = Math.floor((samples.length * outRate) / inRate);
    return Float32Array.from({ length: n }, (_, i) => samples[Math.min(samples.length - 1, Math.floor((i * inRate) / outRate))]);
  };
  return { resample, calls, failNext: (on: boolean) => { fail = on; } };
}

const slotWith = (n: number, rate: number, seconds: number, change: Partial<Po33KitSlot> = {}): Po33KitSlot => ({
  ...defaultSlot(n),
  source: { sampleRate: rate, name: 'tone', data: Float32Array.from({ length: rate * seconds }, (_, i) => Math.sin(i / 10) * 0.5) },
  ...change,
});

describe('slotRenderer', () => {
  it('takes each source to the output rate once, however often its slots render', async () => {
    const { resample, calls } = fakeResampler();
    const render = slotRenderer(resample);
    const slot = slotWith(1, 44100, 2);
    const first = await render(slot);
    // Edits change, the source stays: no second pass over the source.
    const again = await render({ ...slot, edits: { ...slot.edits, trimStart: 0.5, reverse: true } });
    await Promise.all([render(slot), render(slot)]);
    expect(calls).toEqual([{ frames: 88200, inRate: 44100, outRate: OUTPUT_RATE }]);
    expect(first!.audio.length).toBe(96000);
    expect(first!.seconds).toBe(2);
    expect(again!.audio.length).toBe(72000);
    // A new source (a new import) is resampled again.
    await render(slotWith(1, 44100, 1));
    expect(calls).toHaveLength(2);
  });

  it('leaves a source at the output rate alone and does a Long Sample natively on the render', async () => {
    const { resample, calls } = fakeResampler();
    const render = slotRenderer(resample);
    const plain = await render(slotWith(2, OUTPUT_RATE, 1));
    expect(calls).toEqual([]);
    expect(plain!.audio.length).toBe(48000);
    const octave = await render(slotWith(2, OUTPUT_RATE, 1, { longSample: { enabled: true, semitones: 12 } }));
    expect(calls).toEqual([{ frames: 48000, inRate: 2 * OUTPUT_RATE, outRate: OUTPUT_RATE }]);
    expect(octave!.audio.length).toBe(24000);
    expect(octave!.seconds).toBe(0.5);
    expect(octave!.originalSeconds).toBe(1);
  });

  it('moves drum slices with the rate change', async () => {
    const { resample } = fakeResampler();
    const render = slotRenderer(resample);
    // Two slices of 0.1 s at 24 kHz become 0.1 s cells' content at 48 kHz.
    const slot = slotWith(9, 24000, 1, { slices: [{ start: 0, end: 2400 }, { start: 12000, end: 14400 }] });
    const out = await render(slot);
    const cell = 4800 + Math.round(0.02 * OUTPUT_RATE);
    expect(out!.audio.length).toBe(16 * cell);
  });

  it('does not keep a failed resample', async () => {
    const fake = fakeResampler();
    const render = slotRenderer(fake.resample);
    const slot = slotWith(1, 22050, 1);
    fake.failNext(true);
    await expect(render(slot)).rejects.toThrow('native side gone');
    fake.failNext(false);
    expect((await render(slot))!.audio.length).toBe(48000);
    expect(fake.calls).toHaveLength(2);
  });

  it('renders nothing without a source', async () => {
    const { resample, calls } = fakeResampler();
    expect(await slotRenderer(resample)(defaultSlot(3))).toBeNull();
    expect(calls).toEqual([]);
  });
});

describe('renders off the page', () => {
  const slot: Po33KitSlot = { ...defaultSlot(2), source: { sampleRate: 48000, name: 'tone', data: Float32Array.from({ length: 4800 }, (_, i) => Math.sin(i * 0.05) * 0.3) } };

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it.each([
    ['a web view that refuses the worker', class { constructor() { throw new Error('SecurityError'); } }],
    ['a worker that never starts', class {
      onerror: ((e: { preventDefault(): void }) => void) | null = null;
      postMessage() {
        setTimeout(() => this.onerror?.({ preventDefault() {} }), 0);
      }
      terminate() {}
    }],
  ])('renders on the page for %s, the same as renderSlot', async (_name, FakeWorker) => {
    vi.stubGlobal('Worker', FakeWorker);
    vi.resetModules();
    const { renderSlotOffPage } = await import('./slotRenderer');
    const render = await renderSlotOffPage(slot);
    expect(render).toEqual(renderSlot(slot));
  });
});

describe('a source at the output rate lent to the worker', () => {
  // A worker that says it runs, renders as the page would and gives lent samples back;
  // it notes a buffer lent out twice at once (a real transfer would find it detached).
  class LendingWorker {
    static lent = 0;
    static overlapping = false;
    static failNext = false;
    static requests: { lent: boolean; transferred: boolean; copy?: number }[] = [];
    static copies: { copy: number; port: boolean }[] = [];
    private readonly out = new Set<ArrayBufferLike>();
    onmessage: ((e: { data: unknown }) => void) | null = null;
    onerror = null;
    constructor() {
      setTimeout(() => this.onmessage?.({ data: { id: 0, ready: true } }), 0);
    }
    postMessage(request: { id: number; slot: Po33KitSlot; lent?: boolean; copy?: number } | { copy: number; port: MessagePort }, transfer: Transferable[]) {
      if ('port' in request) {
        LendingWorker.copies.push({ copy: request.copy, port: transfer.includes(request.port) });
        return;
      }
      const data = request.slot.source!.data;
      LendingWorker.requests.push({ lent: !!request.lent, transferred: transfer.includes(data.buffer as ArrayBuffer), ...(request.copy !== undefined && { copy: request.copy }) });
      if (request.lent) {
        if (this.out.has(data.buffer)) LendingWorker.overlapping = true;
        this.out.add(data.buffer);
        LendingWorker.lent++;
      }
      const fail = LendingWorker.failNext;
      LendingWorker.failNext = false;
      setTimeout(() => {
        this.out.delete(data.buffer);
        const lent = request.lent ? data : undefined;
        this.onmessage?.({ data: fail ? { id: request.id, error: 'out of memory', lent } : { id: request.id, render: renderSlot(request.slot), lent } });
      }, 1);
    }
    terminate() {}
  }

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it('renders without copying, one use at a time, and keeps the samples after a failed render', async () => {
    vi.stubGlobal('Worker', LendingWorker);
    vi.resetModules();
    const { slotRenderer: fresh } = await import('./slotRenderer');
    const fake = fakeResampler();
    const render = fresh(fake.resample);
    await new Promise((resolve) => setTimeout(resolve, 5));
    const slot = slotWith(1, 44100, 1);
    const atRate = { ...slot, source: { ...slot.source!, sampleRate: OUTPUT_RATE, data: await fake.resample(slot.source!.data, 44100, OUTPUT_RATE) } };
    fake.calls.length = 0;
    const trimmed = { ...slot, edits: { ...slot.edits, trimStart: 0.25 } };
    const [a, b] = await Promise.all([render(slot), render(trimmed)]);
    expect(a).toEqual(renderSlot(atRate));
    expect(b).toEqual(renderSlot({ ...atRate, edits: trimmed.edits }));
    LendingWorker.failNext = true;
    await expect(render(slot)).rejects.toThrow('out of memory');
    expect(await render(slot)).toEqual(renderSlot(atRate));
    expect(fake.calls).toHaveLength(1);
    expect(LendingWorker.lent).toBe(4);
    expect(LendingWorker.requests.every((r) => r.lent && r.transferred)).toBe(true);
    expect(LendingWorker.overlapping).toBe(false);
  });

  it('sends a copy made ahead with the first render of the samples it became, and with no other', async () => {
    vi.stubGlobal('Worker', LendingWorker);
    vi.resetModules();
    const { slotRenderer: fresh, copyAhead } = await import('./slotRenderer');
    const fake = fakeResampler();
    let ahead: ReturnType<typeof copyAhead> = null;
    // The resample's reply was copied to the worker as it came: its samples are named first.
    const render = fresh(async (samples, inRate, outRate) => {
      const out = await fake.resample(samples, inRate, outRate);
      ahead?.of(out);
      return out;
    });
    await new Promise((resolve) => setTimeout(resolve, 5));
    ahead = copyAhead();
    LendingWorker.requests = [];
    const slot = slotWith(1, 44100, 1);
    await render(slot);
    await render({ ...slot, edits: { ...slot.edits, reverse: true } });
    ahead = null;
    await render(slotWith(1, 44100, 1));
    expect(LendingWorker.copies).toEqual([{ copy: expect.any(Number), port: true }]);
    expect(LendingWorker.requests.map((r) => r.copy)).toEqual([LendingWorker.copies[0].copy, undefined, undefined]);
  });
});
