import { describe, expect, it } from 'vitest';
import { StudioController } from './studioController';
import { SESSION_KEY } from './session';
import { MemoryStore, harness, settle } from './__fixtures__/studioHarness';
import { HOUSE_KIT_TEMPO } from '../kit';

async function launch(store: MemoryStore, h = harness()) {
  const studio = new StudioController(h.deps);
  const loading = studio.load(store);
  await settle(30);
  return { studio, h, loading };
}

function savedRecord(overrides: Record<string, unknown> = {}) {
  return {
    version: 1,
    savedAt: 5,
    snapshot: { version: 1, instruments: [], names: ['Boom'], patterns: [], tempo: 90, swing: 4 },
    patternNumber: 3,
    selected: 7,
    muted: new Array(16).fill(false).map((_, i) => i === 2),
    soloed: new Array(16).fill(false),
    morph: 0.75,
    velocity: 64,
    ...overrides,
  };
}

describe('session load', () => {
  it('copies an unusable record once; the next launch finds the copy and autosaves over "studio"', async () => {
    const store = new MemoryStore();
    const bad = savedRecord({ version: 2 });
    store.records.set(SESSION_KEY, bad);

    const first = await launch(store);
    expect(first.studio.ready).toBe(true);
    expect(first.h.logs).toContain('warn: studio session not usable; keeping a copy');
    expect(store.puts).toEqual([`studio-unreadable-${first.h.clock.now}`]);
    expect(first.studio.tempo).toBe(HOUSE_KIT_TEMPO);

    const h2 = harness();
    h2.clock.now += 60_000;
    const second = await launch(store, h2);
    expect(store.puts).toHaveLength(1);
    expect(second.studio.autosaveOn).toBe(true);
    second.studio.setSwing(5);
    h2.timers.advance(500);
    await settle();
    expect(store.puts).toEqual([`studio-unreadable-${first.h.clock.now}`, SESSION_KEY]);
    expect((store.records.get(SESSION_KEY) as { snapshot: { swing: number } }).snapshot.swing).toBe(5);
  });

  it.each([
    { what: 'velocity 300 becomes 100', change: { velocity: 300 }, read: (s: StudioController) => s.velocity, want: 100 },
    { what: 'a muted list of 15 mutes nothing', change: { muted: new Array(15).fill(true) }, read: (s: StudioController) => s.muted.some(Boolean), want: false },
    { what: 'pattern 17 becomes 1', change: { patternNumber: 17 }, read: (s: StudioController) => s.patternNumber, want: 1 },
    { what: 'selected 2.5 becomes 0', change: { selected: 2.5 }, read: (s: StudioController) => s.selected, want: 0 },
    { what: 'morph 3 is clamped to 1', change: { morph: 3 }, read: (s: StudioController) => s.morph, want: 1 },
    { what: 'a missing morph becomes 0', change: { morph: undefined }, read: (s: StudioController) => s.morph, want: 0 },
  ])('sanitises: $what', async ({ change, read, want }) => {
    const store = new MemoryStore();
    store.records.set(SESSION_KEY, savedRecord(change));
    const { studio } = await launch(store);
    expect(read(studio)).toEqual(want);
  });

  it('restores a usable record with its view state', async () => {
    const store = new MemoryStore();
    store.records.set(SESSION_KEY, savedRecord());
    const { studio } = await launch(store);
    expect([studio.patternNumber, studio.selected, studio.morph, studio.velocity, studio.muted[2]]).toEqual([3, 7, 0.75, 64, true]);
    expect([studio.doc.tempo, studio.swing, studio.voiceNames[0], studio.voiceNames[1]]).toEqual([90, 4, 'Boom', '']);
    expect(studio.canUndo).toBe(false);
  });

  it.each([
    {
      what: 'slow storage: the 5 s timer wins and autosave stays off',
      prepare: (s: MemoryStore) => { s.hang = true; },
      log: 'warn: studio session: storage is slow; continuing without autosave',
      autosave: false,
    },
    {
      what: 'a failing read starts the defaults without autosave',
      prepare: (s: MemoryStore) => { s.failGet = new Error('disk gone'); },
      log: 'warn: studio session unreadable: disk gone',
      autosave: false,
    },
    {
      what: 'a copy that cannot be written leaves autosave off',
      prepare: (s: MemoryStore) => { s.records.set(SESSION_KEY, 'junk'); s.failPut = new Error('quota'); },
      log: 'warn: unreadable studio session not copied: quota',
      autosave: false,
    },
    {
      what: 'no record: a new user with autosave and the House Kit seeding pending',
      prepare: () => {},
      log: null,
      autosave: true,
    },
  ])('$what', async ({ prepare, log, autosave }) => {
    const store = new MemoryStore();
    prepare(store);
    const h = harness();
    const studio = new StudioController(h.deps);
    void studio.load(store);
    await settle(30);
    h.timers.advance(5000);
    await settle(30);
    expect(studio.ready).toBe(true);
    expect(studio.autosaveOn).toBe(autosave);
    if (log) expect(h.logs).toContain(log);
    expect(studio.chain).toEqual([1, 1, 2, 1, 3, 3, 1, 4]);
  });

  it('a new user writes houseKitSeed "pending" until the seeding finished', async () => {
    const store = new MemoryStore();
    let finish!: () => void;
    const h = harness({ seedHouseKit: () => new Promise<void>((r) => (finish = r)) });
    await launch(store, h);
    h.timers.advance(500);
    await settle();
    expect((store.records.get(SESSION_KEY) as { houseKitSeed?: string }).houseKitSeed).toBe('pending');
    finish();
    await settle();
    h.timers.advance(500);
    await settle();
    expect('houseKitSeed' in (store.records.get(SESSION_KEY) as object)).toBe(false);
  });
});

describe('autosave', () => {
  it('writes 500 ms after the last change, once; a flush writes at once; a failed write only logs', async () => {
    const store = new MemoryStore();
    store.records.set(SESSION_KEY, savedRecord());
    const { studio, h } = await launch(store);
    studio.setVelocity(90);
    h.timers.advance(300);
    studio.setVelocity(91);
    h.timers.advance(300);
    await settle();
    expect(store.puts).toEqual([]);
    h.timers.advance(200);
    await settle();
    expect(store.puts).toEqual([SESSION_KEY]);
    expect((store.records.get(SESSION_KEY) as { velocity: number }).velocity).toBe(91);

    studio.setSelected(3);
    await studio.flush();
    expect(store.puts).toEqual([SESSION_KEY, SESSION_KEY]);

    store.failPut = new Error('quota');
    await studio.flush();
    expect(h.logs).toContain('warn: studio session not saved: quota');
  });
});
