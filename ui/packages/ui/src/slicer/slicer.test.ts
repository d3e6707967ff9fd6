import { describe, expect, it } from 'vitest';
import { SliceModel, TRIM_END, TRIM_START, WaveformPyramid, type SliceModelInput } from '.';

const R = 48000;
const identity = (p: number) => p;

function model(patch: Partial<SliceModelInput> = {}) {
  return new SliceModel({ length: 16000, sampleRate: R, onsetsAt: () => [], snap: identity, maxSlices: 16, maxSlicesMode: 'block', ...patch });
}

describe('SliceModel automatic markers', () => {
  it('puts 16 equal slices of 16,000 frames at 1,000, 2,000 … 15,000, each snapped', () => {
    const snapped: number[] = [];
    const m = model({ snap: (p) => (snapped.push(p), p + 3) });
    m.setSettings({ mode: 'equal', equalCount: 16 });
    expect(m.markers().map((x) => x.sample)).toEqual(Array.from({ length: 15 }, (_, i) => (i + 1) * 1000 + 3));
    expect(snapped.slice(0, 3)).toEqual([1000, 2000, 3000]);
    expect(m.countText()).toBe('16 of 16 slices');
  });

  it('proposes onsets 1 ms early, never within 50 ms of the trim start, and more at higher sensitivity', () => {
    const onsets: Record<string, number[]> = { '0.5': [1000, 2400, 12000], '1': [1000, 2400, 6000, 12000, 30000] };
    const m = model({ length: 48000, onsetsAt: (s) => onsets[String(s)] ?? [] });
    expect(m.markers().map((x) => x.sample)).toEqual([2352, 11952]);
    const at05 = m.markers().length;
    m.setSettings({ sensitivity: 1 });
    expect(m.markers().length).toBeGreaterThanOrEqual(at05);
    expect(m.markers().map((x) => x.sample)).toEqual([2352, 5952, 11952, 29952]);
  });

  it('ignores a snap that lands later than the moved onset', () => {
    const m = model({ length: 48000, onsetsAt: () => [4800], snap: (p) => p + 10 });
    expect(m.markers().map((x) => x.sample)).toEqual([4752]);
  });

  it('lays a tempo grid from the bars that fit, or from the typed tempo', () => {
    const m = model({ length: 96000, estimatedBpm: 120.004 });
    expect(m.settings.tempo).toBe(120);
    m.setSettings({ mode: 'grid', division: 4 });
    expect(m.markers().map((x) => x.sample)).toEqual([24000, 48000, 72000]);
    expect(m.allowedBars()).toEqual([1, 2]);
    m.setSettings({ bars: 2 });
    expect(m.gridStep()).toBe(12000);
    expect(new SliceModel({ length: 10 * R, sampleRate: R, onsetsAt: () => [], snap: identity }).allowedBars()).toEqual([1, 2, 4, 8, 16].filter((b) => b * 24 >= 20 && b * 24 <= 400));
  });

  it('cleans positions: at least the gap apart, from 0 and before the end', () => {
    const m = model({ length: 48000, onsetsAt: () => [2448, 2448 + 100, 2448 + 240, 47990] });
    expect(m.markers().map((x) => x.sample)).toEqual([2400, 2640]);
  });
});

describe('SliceModel editing', () => {
  const twenty = Array.from({ length: 20 }, (_, i) => 4800 + i * 4800);

  it('refuses a 17th slice in block mode with the notice', () => {
    const m = model();
    m.setSettings({ mode: 'equal', equalCount: 16 });
    expect(m.addMarker(1500)).toBeNull();
    expect(m.notice).toBe('The limit is 16 slices.');
    expect(m.slices()).toHaveLength(16);
  });

  it('shows 21 of 16 slices over the limit and blocks until markers go or sensitivity drops', () => {
    const m = model({ length: 20 * 4800 + 9600, onsetsAt: (s) => (s > 0.4 ? twenty.map((p) => p + 48) : twenty.slice(0, 10).map((p) => p + 48)) });
    expect(m.countText()).toBe('21 of 16 slices (over the limit)');
    expect(m.blocked).toBe(true);
    for (const id of m.markers().slice(0, 5).map((x) => x.id)) m.deleteMarker(id);
    expect(m.countText()).toBe('16 of 16 slices');
    expect(m.blocked).toBe(false);
    m.resetToAutomatic();
    m.setSettings({ sensitivity: 0.2 });
    expect(m.blocked).toBe(false);
  });

  it('only warns in warn mode, and counts without a maximum', () => {
    const m = model({ length: 20 * 4800 + 9600, onsetsAt: () => twenty.map((p) => p + 48), maxSlicesMode: 'warn' });
    expect(m.countText()).toBe('21 of 16 slices');
    expect(m.over).toBe(true);
    expect(m.blocked).toBe(false);
    expect(model({ maxSlices: undefined }).countText()).toBe('1 slice');
  });

  it('turns a moved automatic marker manual, keeps it over a sensitivity change and stops proposing its old place', () => {
    const m = model({ length: 48000, onsetsAt: () => [4848, 9648, 14448] });
    const [, second] = m.markers();
    expect(second).toMatchObject({ sample: 9600, manual: false });
    m.moveMarker(second.id, 11000);
    m.setSettings({ sensitivity: 0.9 });
    const now = m.markers();
    expect(now.map((x) => [x.sample, x.manual])).toEqual([[4800, false], [11000, true], [14400, false]]);
    expect(m.canResetToAutomatic).toBe(true);
    m.resetToAutomatic();
    expect(m.markers().map((x) => x.sample)).toEqual([4800, 9600, 14400]);
    expect(m.canResetToAutomatic).toBe(false);
  });

  it('keeps markers between their neighbours and trim points within their bounds', () => {
    const m = model({ length: 48000 });
    const a = m.addMarker(10000)!;
    m.addMarker(20000);
    m.moveMarker(a, 30000);
    expect(m.markers()[0].sample).toBe(20000 - m.gap);
    m.moveTrim(TRIM_START, 47900);
    expect(m.trim.start).toBe(48000 - m.gap);
    m.deleteMarker(TRIM_START);
    m.moveTrim(TRIM_END, -5);
    expect(m.trim).toEqual({ start: 0, end: m.gap });
    m.resetTrim();
    expect(m.trimmed).toBe(false);
  });

  it('refuses silently a marker within the gap of another or of a trim point; snaps unless exact', () => {
    const m = model({ length: 48000, snap: (p) => p - 7 });
    expect(m.addMarker(100)).toBeNull();
    expect(m.notice).toBeNull();
    const id = m.addMarker(10000)!;
    expect(m.markers()[0]).toMatchObject({ id, sample: 9993, manual: true });
    expect(m.addMarker(10100)).toBeNull();
    expect(m.markers()[0].sample).toBe(9993);
    m.addMarker(20000.4, { exact: true });
    expect(m.markers()[1].sample).toBe(20000);
  });

  it('places taps on the grid when quantising', () => {
    const m = model({ length: 96000, estimatedBpm: 120 });
    m.setSettings({ mode: 'grid', division: 4, quantise: true });
    m.resetToAutomatic();
    m.deleteMarker(m.markers()[0].id);
    expect(m.place(26000)).toBe(24000);
  });

  it('brings back earlier slices as manual markers with automatic markers off', () => {
    const initial = [{ start: 1000, end: 5000 }, { start: 5000, end: 9000 }, { start: 9000, end: 15000 }];
    const m = model({ initialSlices: initial, onsetsAt: () => [3000] });
    expect(m.automatic).toBe(false);
    expect(m.trim).toEqual({ start: 1000, end: 15000 });
    expect(m.markers().every((x) => x.manual)).toBe(true);
    expect(m.commit()).toEqual(initial);
  });

  it('deletes a manual marker, suppresses an automatic one, and moves the focus on', () => {
    const m = model({ length: 48000, onsetsAt: () => [4848, 9648] });
    const manual = m.addMarker(30000)!;
    const [first, second] = m.markers();
    expect(m.deleteMarker(first.id)).toBe(second.id);
    expect(m.deleteMarker(manual)).toBe(second.id);
    expect(m.markers().map((x) => x.sample)).toEqual([9600]);
  });
});

describe('tap tempo', () => {
  it.each([
    ['taps every 500 ms', [0, 500, 1000, 1500], 120],
    ['two taps 2.5 s apart', [0, 2500], null],
    ['a restart after a long pause', [0, 5000, 5600], 100],
    ['the last 8 taps only', [0, 1000, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500], 120],
    ['a tempo over 400', [0, 100], null],
  ])('%s', (_, taps, bpm) => {
    const m = model();
    let last: number | null = null;
    for (const t of taps) last = m.tap(t);
    expect(last).toBe(bpm);
    if (bpm !== null) expect(m.settings.tempo).toBe(bpm);
  });
});

describe('WaveformPyramid', () => {
  const x = Float32Array.from({ length: 100_000 }, (_, i) => Math.sin(i * 0.001) * (1 + (i % 977) / 1000));
  const p = new WaveformPyramid([x, x.map((v) => v * 0.5)]);
  it.each([[0, 100_000], [5, 70], [123, 99_999], [64, 64 * 4 ** 3], [1000, 17_000], [63, 4161], [50_000, 50_001], [10, 10]])('finds the extremes of [%s, %s)', (a, b) => {
    let min = Infinity;
    let max = -Infinity;
    for (let i = a; i < b; i++) {
      min = Math.min(min, x[i], x[i] * 0.5);
      max = Math.max(max, x[i], x[i] * 0.5);
    }
    const e = p.extremes(a, b);
    if (b > a) expect(e).toEqual({ min: Math.fround(min), max: Math.fround(max) });
    else expect(e).toEqual({ min: 0, max: 0 });
  });

  it('built a piece at a time (pieces off the bucket grid), it answers exactly as built at once', async () => {
    let pauses = 0;
    const q = await WaveformPyramid.inPieces([x, x.map((v) => v * 0.5)], async () => void pauses++, 10_001);
    expect(pauses).toBe(2 * 10);
    for (const [a, b] of [[0, 100_000], [5, 70], [123, 99_999], [1000, 17_000], [63, 4161]]) expect(q.extremes(a, b)).toEqual(p.extremes(a, b));
  });
});
