import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentRender, KitPage, lockedBy, pageBudget, tileOf, type KitPageDeps, type MonoSound, type PageRecorder } from './kitPage';
import { defaultSlot, defaultSlots, renderSlot, slotLength, type Po33KitSlot } from './slots';

const sound = (seconds: number, rate = 48000): MonoSound => ({ samples: new Float32Array(Math.round(seconds * rate)).fill(0.25), sampleRate: rate });
const file = (name: string) => ({ name }) as File;

function setup(over: Partial<KitPageDeps> = {}) {
  const saves: { slots: readonly Po33KitSlot[]; hold: string[] }[] = [];
  const notices: [string, string, string][] = [];
  const undo: { key: string; restore: () => boolean; text?: string }[] = [];
  const deps: KitPageDeps = {
    store: {
      loadKit: vi.fn(async () => defaultSlots()),
      saveKit: vi.fn(async (slots, options) => {
        saves.push({ slots, hold: [...(options?.hold ?? [])] });
      }),
    },
    decode: vi.fn(async () => sound(1)),
    decodeFailureText: (e) => (e instanceof Error && e.name === 'AudioDecodeError' ? "This file looks damaged, so I couldn't read it." : null),
    render: renderSlot,
    length: slotLength,
    notify: (id, text, state) => void notices.push([id, text, state]),
    hideNotice: vi.fn(),
    undo: {
      show: (key, _what, restore, text) => {
        const i = undo.findIndex((u) => u.key === key);
        if (i >= 0) undo.splice(i, 1);
        undo.push({ key, restore, text });
      },
      keys: () => undo.map((u) => u.key),
      drop: (prefix) => {
        for (let i = undo.length - 1; i >= 0; i--) if (undo[i].key.startsWith(prefix)) undo.splice(i, 1);
      },
    },
    describeFailure: (_a, _e, fallback) => fallback,
    logFailure: vi.fn(),
    createRecorder: () => { throw new Error('no recorder'); },
    exportKit: vi.fn(async () => ({ kind: 'nothing' as const })),
    exportFailureText: "I couldn't export the kit.",
    receipt: (path, count) => `Saved ${count} for Corvel to ${path}.`,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
    ...over,
  };
  const page = new KitPage(deps);
  return { page, deps, saves, notices, undo };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('loading and saving', () => {
  it('saves 400 ms after the last change, once, and at once when flushed', async () => {
    const { page, saves } = setup();
    await page.load();
    page.update(1, (s) => ({ ...s, edits: { ...s.edits, fadeInMs: 10 } }));
    await vi.advanceTimersByTimeAsync(300);
    page.update(1, (s) => ({ ...s, edits: { ...s.edits, fadeInMs: 20 } }));
    await vi.advanceTimersByTimeAsync(399);
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toHaveLength(1);
    expect(saves[0].slots[0].edits.fadeInMs).toBe(20);

    page.update(2, (s) => ({ ...s, edits: { ...s.edits, reverse: true } }));
    await page.flush();
    expect(saves).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toHaveLength(2);
  });

  it.each([
    ['once the sound is playable', true],
    ['after a render that never ends, at the latest 10 s later', false],
  ])('an imported sound is saved %s', async (_name, renderEnds) => {
    let finish!: () => void;
    const render = vi.fn((slot: Po33KitSlot) => new Promise<ReturnType<typeof renderSlot>>((resolve) => {
      finish = () => resolve(renderSlot(slot));
    }));
    const { page, saves } = setup({ render, decode: vi.fn(async () => sound(2)) });
    await page.load();
    await vi.advanceTimersByTimeAsync(0);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    await page.importFile(1, file('kick.wav'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(render).toHaveBeenCalledTimes(2);
    expect(saves).toHaveLength(0);
    if (renderEnds) {
      finish();
      await vi.advanceTimersByTimeAsync(0);
    } else {
      // Due 400 ms after the import, then 10 s for the render.
      await vi.advanceTimersByTimeAsync(8399);
      expect(saves).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(saves).toHaveLength(1);
    expect(saves[0].slots[0].source?.name).toBe('kick');
  });

  it('changing a slot and leaving at once still saves it', async () => {
    const { page, saves } = setup();
    await page.load();
    page.update(3, (s) => ({ ...s, edits: { ...s.edits, normalise: false } }));
    await page.dispose();
    expect(saves).toHaveLength(1);
    expect(saves[0].slots[2].edits.normalise).toBe(false);
  });

  it('shows the tiles and meter from the saved records while the sounds are read, and the same once they are in', async () => {
    const slots = defaultSlots();
    slots[1] = { ...defaultSlot(2), source: { sampleRate: 48000, name: 'Pad', data: sound(3).samples } };
    const length = slotLength(slots[1]);
    const preview = slots.map((s) => ({ slot: s.slot, name: s.source?.name ?? null, longSample: false, length: slotLength(s) }));
    let finish!: (v: Po33KitSlot[]) => void;
    let fail!: (e: Error) => void;
    const loadKit = vi.fn(() => new Promise<Po33KitSlot[]>((ok, no) => { finish = ok; fail = no; }));
    const { page } = setup({ store: { loadKit, loadPreview: async () => preview, saveKit: vi.fn() } });
    const states: string[] = [];
    page.subscribe(() => states.push(page.getState().phase));
    const loading = page.load();
    await vi.advanceTimersByTimeAsync(0);
    const shown = page.getState();
    expect(shown.phase).toBe('loading');
    expect(tileOf(shown, 2)).toEqual({ slot: 2, name: 'Pad', longSample: false, length });
    expect(pageBudget(shown).usedSeconds).toBeCloseTo(3.5);
    finish(slots);
    await loading;
    expect(page.getState().preview).toBeNull();
    expect(tileOf(page.getState(), 2)).toEqual(tileOf(shown, 2));
    expect(pageBudget(page.getState())).toEqual(pageBudget(shown));

    // Try Again after a failed read starts from nothing shown.
    const again = page.load();
    await vi.advanceTimersByTimeAsync(0);
    fail(new Error('slot-2-a.f32 could not be read'));
    await again;
    expect(page.getState()).toMatchObject({ phase: 'failed', preview: null });
    expect(states).toContain('ready');
  });

  it('a page opened again draws the tiles at hand before anything is read, and again only when the record differs', async () => {
    const slots = defaultSlots();
    slots[1] = { ...defaultSlot(2), source: { sampleRate: 48000, name: 'Pad', data: sound(3).samples } };
    const tiles = (name: string) => slots.map((s) => ({ slot: s.slot, name: s.source ? name : null, longSample: false, length: slotLength(s) }));
    for (const [record, draws] of [[tiles('Pad'), 0], [tiles('Renamed'), 1]] as const) {
      const atHand = tiles('Pad');
      const { page } = setup({ store: { loadKit: () => new Promise(() => {}), loadPreview: async () => record, cachedPreview: () => atHand, saveKit: vi.fn() } });
      expect(tileOf(page.getState(), 2)).toMatchObject({ name: 'Pad', length: slotLength(slots[1]) });
      expect(pageBudget(page.getState()).usedSeconds).toBeCloseTo(3.5);
      let notified = 0;
      page.subscribe(() => notified++);
      void page.load();
      await vi.advanceTimersByTimeAsync(0);
      expect(notified).toBe(draws);
      expect(tileOf(page.getState(), 2)?.name).toBe(record[1].name);
    }
  });

  it('saves nothing over a kit that could not be read', async () => {
    const { page, deps, saves } = setup({ store: { loadKit: async () => { throw new Error('slot-1-a.f32 is 4 bytes, expected 8'); }, saveKit: vi.fn() } });
    await page.load();
    expect(page.getState().phase).toBe('failed');
    expect(deps.logFailure).toHaveBeenCalledWith('Load PO-33 kit', expect.any(Error));
    page.update(1, (s) => ({ ...s, edits: { ...s.edits, reverse: true } }));
    await page.flush();
    await page.dispose();
    expect(saves).toHaveLength(0);
    expect(deps.store.saveKit).not.toHaveBeenCalled();
  });

  it('shows the save failure until a later save succeeds', async () => {
    let fail = true;
    const { page } = setup({ store: { loadKit: async () => defaultSlots(), saveKit: async () => { if (fail) throw new Error('disk full'); } } });
    await page.load();
    page.update(1, (s) => ({ ...s, edits: { ...s.edits, reverse: true } }));
    await page.flush();
    expect(page.getState().saveError).toMatch(/^Your latest changes couldn't be saved/);
    fail = false;
    await page.flush();
    expect(page.getState().saveError).toBeNull();
  });
});

describe('Import Sound', () => {
  it.each([
    ['a sound within 2 minutes', sound(2, 44100), null, 'Loaded “kick.wav” into slot 1.'],
    ['a 150 s sound', sound(150, 8000), null, 'That sound is longer than 2 minutes. Trim it first: the PO-33 holds 40 seconds in all.'],
    ['a damaged file', null, Object.assign(new Error('bad'), { name: 'AudioDecodeError' }), "This file looks damaged, so I couldn't read it. Slot 1 hasn't changed."],
    ['a file that cannot be read', null, new Error('NotReadableError'), "I couldn't open kick.wav. Slot 1 hasn't changed."],
  ])('%s', async (_what, decoded, error, text) => {
    const { page, notices } = setup({ decode: async () => { if (error) throw error; return decoded!; } });
    await page.load();
    const keep = { ...defaultSlot(1), source: { sampleRate: 48000, name: 'Old', data: new Float32Array(10) } };
    page.update(1, () => keep);
    await page.importFile(1, file('kick.wav'));
    expect(notices.at(-1)).toEqual(['po33-slot-import', text, text.startsWith('Loaded') ? 'done' : 'failed']);
    const slot = page.getState().slots[0];
    if (text.startsWith('Loaded')) expect(slot.source).toMatchObject({ name: 'kick', sampleRate: 44100 });
    else expect(slot).toBe(keep);
  });

  it('resets trim, fades, switches and slices but keeps Long Sample', async () => {
    const { page } = setup();
    await page.load();
    page.update(10, (s) => ({
      ...s, edits: { trimStart: 0.5, trimEnd: 0.8, fadeInMs: 9, fadeOutMs: 9, normalise: false, reverse: true },
      slices: [{ start: 0, end: 10 }], longSample: { enabled: true, semitones: 7 },
    }));
    await page.importFile(10, file('loop.aiff'));
    const slot = page.getState().slots[9];
    expect(slot.edits).toEqual(defaultSlot(10).edits);
    expect(slot.slices).toEqual([]);
    expect(slot.longSample).toEqual({ enabled: true, semitones: 7 });
  });

  it('drops an older import that finishes after a newer one', async () => {
    const pending: ((s: MonoSound) => void)[] = [];
    const { page } = setup({ decode: () => new Promise((resolve) => pending.push(resolve)) });
    await page.load();
    const first = page.importFile(2, file('first.wav'));
    const second = page.importFile(2, file('second.wav'));
    pending[1](sound(1));
    await second;
    pending[0](sound(1));
    await first;
    expect(page.getState().slots[1].source?.name).toBe('second');
  });
});

describe('Clear and Undo', () => {
  async function clearedSlot() {
    const t = setup();
    await t.page.load();
    const before: Po33KitSlot = { ...defaultSlot(4), source: { sampleRate: 48000, name: 'Snare', data: new Float32Array(48), file: 'slot-4-abc.f32' }, longSample: { enabled: true, semitones: 12 } };
    t.page.update(4, () => before);
    await t.page.flush();
    t.page.clear(4);
    return { ...t, before };
  }

  it('offers Undo, holds the sound out of the bin meanwhile, and Undo brings the same slot back', async () => {
    const { page, saves, undo, before } = await clearedSlot();
    expect(undo.map((u) => [u.key, u.text])).toEqual([['po33-clear-slot-4', 'Cleared Slot 4. “Snare” goes to the Recycle Bin.']]);
    expect(page.getState().slots[3]).toEqual(defaultSlot(4));
    await vi.advanceTimersByTimeAsync(400);
    expect(saves.at(-1)!.hold).toEqual(['slot-4-abc.f32']);
    expect(undo[0].restore()).toBe(true);
    expect(page.getState().slots[3]).toBe(before);
  });

  it('Undo does nothing after another import of that slot, and later edits give way to it', async () => {
    const { page, undo, before } = await clearedSlot();
    page.update(4, (s) => ({ ...s, edits: { ...s.edits, reverse: true } }));
    const restore = undo[0].restore;
    expect(restore()).toBe(true);
    expect(page.getState().slots[3]).toBe(before);
    page.clear(4);
    await page.importFile(4, file('new.wav'));
    expect(undo[0].restore()).toBe(false);
    expect(page.getState().slots[3].source?.name).toBe('new');
  });

  it('without Undo the next save lets the sound go, and leaving drops the offer', async () => {
    const { page, saves, undo } = await clearedSlot();
    await page.flush();
    expect(saves.at(-1)!.hold).toEqual(['slot-4-abc.f32']);
    undo.length = 0;
    page.update(1, (s) => ({ ...s, edits: { ...s.edits, reverse: true } }));
    await page.flush();
    expect(saves.at(-1)!.hold).toEqual([]);

    const other = await clearedSlot();
    const count = other.saves.length;
    await other.page.dispose();
    expect(other.undo).toEqual([]);
    expect(other.saves).toHaveLength(count + 1);
    expect(other.saves.at(-1)!.hold).toEqual([]);
  });
});

describe('renders, budget and the lock', () => {
  it('keeps a render only for the slot object it was made from', async () => {
    const { page } = setup();
    await page.load();
    const a: Po33KitSlot = { ...defaultSlot(1), source: { sampleRate: 48000, name: 'a', data: new Float32Array(48000).fill(0.1) } };
    page.update(1, () => a);
    expect(currentRender(page.getState(), 1)).toBeUndefined();
    await vi.advanceTimersByTimeAsync(10);
    expect(currentRender(page.getState(), 1)?.seconds).toBe(1);
    page.update(1, (s) => ({ ...s, edits: { ...s.edits, trimEnd: 0.5 } }));
    expect(currentRender(page.getState(), 1)).toBeUndefined();
    await vi.advanceTimersByTimeAsync(10);
    expect(currentRender(page.getState(), 1)?.seconds).toBe(0.5);
    expect(pageBudget(page.getState()).usedSeconds).toBeCloseTo(1.0);
  });

  it('a loaded kit shows every length and the whole budget at once, rendering only the selected slot once drawn', async () => {
    const render = vi.fn(renderSlot);
    const painted: (() => void)[] = [];
    const slots = defaultSlots().map((s) => (s.slot === 16 ? s : { ...s, source: { sampleRate: 48000, name: `s${s.slot}`, data: new Float32Array(96000).fill(0.1) } }));
    const { page } = setup({ render, store: { loadKit: async () => slots, saveKit: async () => {} }, afterPaint: (fn) => void painted.push(fn) });
    await page.load();
    const state = page.getState();
    // 8 melodic slots of 2 s, 7 drum slots of 16 cells of 0.145 s, plus 0.5 s each.
    expect(pageBudget(state).usedSeconds).toBeCloseTo(8 * 2.5 + 7 * (16 * 0.145 + 0.5), 6);
    expect(state.lengths.filter(Boolean)).toHaveLength(15);
    await vi.advanceTimersByTimeAsync(10);
    expect(render).not.toHaveBeenCalled();
    for (const fn of painted) fn();
    await vi.advanceTimersByTimeAsync(10);
    expect(render.mock.calls.map(([s]) => s.slot)).toEqual([1]);
    page.select(9);
    await vi.advanceTimersByTimeAsync(10);
    expect(render.mock.calls.map(([s]) => s.slot)).toEqual([1, 9]);
    expect(currentRender(page.getState(), 9)?.seconds).toBeCloseTo(16 * 0.145, 6);
  });

  it('while slot 5 is being sampled, selecting slot 6 does nothing', async () => {
    const { page } = setup();
    await page.load();
    page.select(5);
    page.setSampling(5);
    page.select(6);
    expect(page.getState().selected).toBe(5);
    expect(lockedBy(page.getState())).toBe(5);
    page.setSampling(null);
    page.select(6);
    expect(page.getState().selected).toBe(6);
  });
});

describe('recording', () => {
  function fakeRecorder(take: MonoSound, opts: { failStart?: boolean } = {}) {
    const rec: PageRecorder & { stopped: number } = {
      stopped: 0,
      start: async () => { if (opts.failStart) throw Object.assign(new Error('denied'), { name: 'NotAllowedError' }); },
      stop: async () => { rec.stopped++; return take; },
      teardown: vi.fn(),
    };
    return rec;
  }

  it('stops at 2 minutes, keeps at most 120 s and names the source "Recording"', async () => {
    const rec = fakeRecorder(sound(121, 8000));
    const { page, notices } = setup({ createRecorder: () => rec, render: () => null });
    await page.load();
    await page.startRecording(7);
    expect(page.getState().recording).toMatchObject({ slot: 7, phase: 'recording' });
    await vi.advanceTimersByTimeAsync(65_000);
    expect(page.getState().recording?.elapsedMs).toBeGreaterThanOrEqual(64_750);
    await vi.advanceTimersByTimeAsync(55_500);
    expect(rec.stopped).toBe(1);
    expect(page.getState().recording).toBeNull();
    const src = page.getState().slots[6].source!;
    expect(src.name).toBe('Recording');
    expect(src.data.length).toBe(120 * 8000);
    expect(notices.at(-1)).toEqual(['po33-slot-record', 'Recording stopped at the 2-minute limit.', 'partial']);
  });

  it('a microphone that does not start leaves the slot as it was', async () => {
    const { page, notices } = setup({ createRecorder: () => fakeRecorder(sound(1), { failStart: true }) });
    await page.load();
    await page.startRecording(2);
    expect(page.getState().recording).toBeNull();
    expect(page.getState().slots[1]).toEqual(defaultSlot(2));
    expect(notices.at(-1)).toEqual(['po33-slot-record', 'The microphone did not start. Check it is allowed and try again.', 'failed']);
  });
});

describe('export notices', () => {
  it.each([
    ['nothing', { kind: 'nothing' }, null],
    ['cancelled', { kind: 'cancelled' }, null],
    ['all empty', { kind: 'allEmpty' }, ['po33-kit-export', "Every slot is empty after trimming. Check each slot's Start and End.", 'partial']],
    ['saved', { kind: 'saved', path: '/d/x.zip', count: 2 }, ['po33-kit-export', 'Saved 2 for Corvel to /d/x.zip.', 'done']],
  ] as const)('%s', async (_w, outcome, notice) => {
    const { page, deps, notices } = setup({ exportKit: async () => outcome as never });
    await page.load();
    await page.exportKit();
    if (notice) expect(notices.at(-1)).toEqual(notice);
    else expect(deps.hideNotice).toHaveBeenCalledWith('po33-kit-export');
  });

  it('a saved export of a kit over 40 s says how much it needs', async () => {
    const big = defaultSlots().map((s) => (s.slot > 2 ? s : { ...s, source: { sampleRate: 48000, name: 'long', data: new Float32Array(21 * 48000) } }));
    const { page, notices } = setup({
      store: { loadKit: async () => big, saveKit: async () => {} },
      exportKit: async () => ({ kind: 'saved', path: '/d/x.zip', count: 2 }),
    });
    await page.load();
    await page.exportKit();
    expect(notices.at(-1)).toEqual(['po33-kit-export',
      "Saved 2 for Corvel to /d/x.zip. This kit needs 43.00\u00a0s of the PO‑33's 40 seconds, so it won't all fit on the device.", 'partial']);
  });

  it('a failure shows the export failure text', async () => {
    const { page, notices } = setup({ exportKit: async () => { throw new Error('disk full'); } });
    await page.load();
    await page.exportKit();
    expect(notices.at(-1)).toEqual(['po33-kit-export', "I couldn't export the kit.", 'failed']);
  });
});
