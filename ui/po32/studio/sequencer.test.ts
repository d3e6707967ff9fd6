import { describe, expect, it } from 'vitest';
import { emptyPattern, laneOf } from '../kit';
import { Sequencer, START_DELAY_S, type ChainEntry } from './sequencer';
import { FakeAudio, ManualTimers } from './__fixtures__/studioHarness';
import { StudioController } from './studioController';
import { MemoryStore, harness, settle } from './__fixtures__/studioHarness';

const buffers = new Map<number, Float32Array>(Array.from({ length: 16 }, (_, i) => [i + 1, new Float32Array(1)]));
const instrumentOf = (b: Float32Array) => [...buffers].find(([, v]) => v === b)![0];

function pat(cells: { instrument: number; steps: number[]; fill?: number }[], accents: number[] = []) {
  const p = emptyPattern();
  for (const c of cells) for (const s of c.steps) p.lanes[laneOf(c.instrument)][s] = { instrument: c.instrument, fill: c.fill ?? 1, morph: null };
  for (const s of accents) p.accents[s] = true;
  return p;
}

function rig() {
  const audio = new FakeAudio();
  const timers = new ManualTimers(audio);
  const seq = new Sequencer<Float32Array>(audio, timers);
  seq.setHitBuffers(new Map(), buffers);
  seq.setTempo(120);
  const steps: [number, number, number][] = [];
  return { audio, timers, seq, steps, start: () => seq.start((s, c, n) => steps.push([s, c, n])) };
}

const ALL = Array.from({ length: 16 }, (_, i) => i);
const round = (v: number) => Math.round(v * 1e9) / 1e9;

describe('onsets', () => {
  it.each([
    { swing: 0, offsets: ALL.map((k) => 0.125 * k) },
    { swing: 12, offsets: ALL.map((k) => 0.125 * k + (k % 2 ? 0.0625 : 0)) },
    { swing: 6, offsets: ALL.map((k) => 0.125 * k + (k % 2 ? 0.03125 : 0)) },
  ])('at 120 BPM with swing $swing twelfths', ({ swing, offsets }) => {
    const r = rig();
    r.seq.setPattern(pat([{ instrument: 1, steps: ALL }]).lanes, pat([]).accents);
    r.seq.setSwing(swing / 24);
    r.start();
    r.timers.advance(2050);
    expect(r.audio.voices.slice(0, 16).map((v) => round(v.when - START_DELAY_S))).toEqual(offsets.map(round));
    expect(r.steps.slice(0, 4).map(([s]) => s)).toEqual([0, 1, 2, 3]);
  });

  it('fill 4 plays 4 hits 0.03125 s apart, each choking the one before over 5 ms', () => {
    const r = rig();
    r.seq.setPattern(pat([{ instrument: 2, steps: [0], fill: 4 }]).lanes, pat([]).accents);
    r.start();
    r.timers.advance(100);
    const v = r.audio.voices;
    expect(v.map((x) => round(x.when - START_DELAY_S))).toEqual([0, 0.03125, 0.0625, 0.09375]);
    for (let i = 0; i < 3; i++) expect(v[i].fade!.map(round)).toEqual([round(v[i + 1].when - 0.005), round(v[i + 1].when)]);
    expect(v[3].fade).toBeNull();
  });

  it('accents play at 1.0, other steps at 0.7, times the row gain; a row gain of 0 skips', () => {
    const r = rig();
    r.seq.setPattern(pat([{ instrument: 1, steps: [0, 1] }, { instrument: 2, steps: [0] }], [1]).lanes, pat([], [1]).accents);
    r.seq.setRowGains(ALL.map((i) => (i === 1 ? 0 : 0.5)));
    r.start();
    r.timers.advance(300);
    expect(r.audio.voices.slice(0, 2).map((v) => [instrumentOf(v.buffer), v.gain])).toEqual([[1, 0.35], [1, 0.5]]);
  });

  it('stop stops hits not yet started and reports (-1, -1)', () => {
    const r = rig();
    r.seq.setPattern(pat([{ instrument: 3, steps: ALL }]).lanes, pat([]).accents);
    r.start();
    r.timers.advance(10);
    r.seq.stop();
    expect(r.audio.voices.filter((v) => v.stopped).length).toBe(r.audio.voices.filter((v) => v.when > r.audio.time).length);
    expect(r.audio.voices.some((v) => v.stopped)).toBe(true);
    expect(r.steps.at(-1)).toEqual([-1, -1, -1]);
    expect(r.timers.pending).toBe(0);
  });
});

describe('chains', () => {
  // Pattern n plays instrument n on every step, so each voice tells which entry it came from.
  const entry = (n: number, tempo = 120): ChainEntry => ({ number: n, tempo, pattern: pat([{ instrument: n, steps: ALL }]) });
  const barsPlayed = (r: ReturnType<typeof rig>) => {
    const bars: number[] = [];
    r.audio.voices.forEach((v, i) => {
      if (i % 16 === 0) bars.push(instrumentOf(v.buffer));
      else expect(instrumentOf(v.buffer)).toBe(bars.at(-1));
    });
    return bars;
  };

  it('plays the entries in turn and wraps', () => {
    const r = rig();
    r.seq.setChain([entry(1), entry(2), entry(3)]);
    r.start();
    r.timers.advance(8000);
    expect(barsPlayed(r).slice(0, 4)).toEqual([1, 2, 3, 1]);
  });

  it('removing the playing entry mid-bar finishes its bar, then goes on with the entry that took its place', () => {
    const r = rig();
    r.seq.setChain([entry(1), entry(2), entry(3), entry(4)]);
    r.start();
    r.timers.advance(2000 + 600);
    r.seq.setChain([entry(1), entry(3), entry(4)], [0, -1, 1, 2]);
    r.timers.advance(6000);
    expect(barsPlayed(r).slice(0, 5)).toEqual([1, 2, 3, 4, 1]);
  });

  it('moving entries keeps the playing one and continues after it', () => {
    const r = rig();
    r.seq.setChain([entry(1), entry(2), entry(3)]);
    r.start();
    r.timers.advance(600);
    // 3 moves to the front: 3, 1, 2; the playing entry 1 is now at position 1.
    r.seq.setChain([entry(3), entry(1), entry(2)], [1, 2, 0]);
    r.timers.advance(6000);
    expect(barsPlayed(r).slice(0, 4)).toEqual([1, 2, 3, 1]);
    expect(r.steps.filter(([s]) => s === 0).map(([, c, n]) => [c, n]).slice(0, 2)).toEqual([[0, 1], [2, 2]]);
  });

  it('a chain set mid-bar of a single pattern holds that pattern, then starts at the first entry', () => {
    const r = rig();
    r.seq.setPattern(entry(9).pattern.lanes, entry(9).pattern.accents, 9);
    r.start();
    r.timers.advance(500);
    r.seq.setChain([entry(2), entry(3)]);
    r.timers.advance(6000);
    expect(barsPlayed(r).slice(0, 4)).toEqual([9, 2, 3, 2]);
  });

  it('clearing the chain mid-bar lets the chain pattern finish its bar', () => {
    const r = rig();
    r.seq.setPattern(entry(9).pattern.lanes, entry(9).pattern.accents, 9);
    r.seq.setChain([entry(2), entry(3)]);
    r.start();
    r.timers.advance(500);
    r.seq.setChain(null);
    r.timers.advance(2500);
    expect(barsPlayed(r).slice(0, 2)).toEqual([2, 9]);
  });

  it('each entry plays at its own tempo', () => {
    const r = rig();
    r.seq.setChain([entry(1, 120), entry(2, 60)]);
    r.start();
    r.timers.advance(6100);
    const v = r.audio.voices;
    expect(round(v[1].when - v[0].when)).toBe(0.125);
    expect(round(v[17].when - v[16].when)).toBe(0.25);
    expect(round(v[16].when - START_DELAY_S)).toBe(2);
  });

  it('an audition set mid-bar waits for the next bar and brings its tempo and swing', () => {
    const r = rig();
    r.seq.setPattern(entry(1).pattern.lanes, entry(1).pattern.accents, 1);
    r.start();
    r.timers.advance(500);
    r.seq.setAudition({ pattern: entry(5).pattern, tempo: 60, swing: 0.5, number: 5 });
    r.timers.advance(3000);
    const v = r.audio.voices;
    expect([instrumentOf(v[15].buffer), instrumentOf(v[16].buffer)]).toEqual([1, 5]);
    expect(round(v[17].when - v[16].when)).toBe(0.25 + 0.125);
  });
});

describe('mute and solo in Studio playback', () => {
  async function playing(prepare: (s: StudioController) => void) {
    const h = harness();
    const s = new StudioController(h.deps);
    await s.load(new MemoryStore());
    s.replaceChain([]);
    s.setPatternNumber(1);
    prepare(s);
    await s.togglePlay();
    await settle(30);
    h.timers.advance(2000);
    const instrumentOfBuffer = (b: Float32Array) => {
      for (const [key, e] of s.playback.cache) if (e.buffer === b) return Number(key.split(':')[0]);
      for (const [n, e] of s.playback.fallbacks) if (e.buffer === b) return n;
      return 0;
    };
    const heard = [...new Set(h.audio.voices.map((v) => instrumentOfBuffer(v.buffer)))].sort((x, y) => x - y);
    s.stopPattern();
    return { s, heard };
  }

  it.each([
    { what: 'nothing muted: House pattern 1', prepare: () => {}, heard: [1, 3, 4, 6, 7] },
    { what: 'soloing sound 3 silences all others', prepare: (s: StudioController) => s.toggleSolo(2), heard: [3] },
    { what: 'muting sound 6', prepare: (s: StudioController) => s.toggleMute(5), heard: [1, 3, 4, 7] },
    { what: 'a held solo joins the saved ones', prepare: (s: StudioController) => { s.toggleSolo(2); s.holdSolo(6, true); }, heard: [3, 7] },
  ])('$what', async ({ prepare, heard }) => {
    expect((await playing(prepare)).heard).toEqual(heard);
  });

  it('a held lane mute on lane 0 silences sounds 1, 5, 9 and 13 even when soloed', async () => {
    const h = harness();
    const s = new StudioController(h.deps);
    await s.load(new MemoryStore());
    s.toggleSolo(0);
    s.toggleSolo(4);
    s.toggleSolo(2);
    s.holdLaneMute(0, true);
    expect(s.playback.rowGains().flatMap((g, i) => (g ? [i + 1] : []))).toEqual([3]);
    s.holdLaneMute(0, false);
    expect(s.playback.rowGains().flatMap((g, i) => (g ? [i + 1] : []))).toEqual([1, 3, 5]);
    expect(s.playback.rowGains(false).flatMap((g, i) => (g ? [i + 1] : []))).toEqual([1, 3, 5]);
  });
});
