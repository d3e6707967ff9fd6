import { describe, expect, it, vi } from 'vitest';
import type { RecycleEntry } from '@kestrine/library';
import { defaultParams, type DecodedTransfer } from '../client';
import { UserFacingError } from '@kestrine/app-services';
import type { LibraryItem } from './libraryRecords';
import {
  Audition, addFromWav, cutHit, deleteWithUndo, itemFromDecode, itemMenu, microtonicExportOf, noMatchText, pagerText, restoreFailureText, savedDate,
  type DeleteDeps,
} from './libraryPage';

const patch = (instrument: number, side: number) => ({ instrument, side, params: defaultParams() });
const decode = (over: Partial<DecodedTransfer>): DecodedTransfer => ({
  packetCount: 1, done: true, patches: [], patterns: [], state: null, recovery: null, ...over,
});

describe('adding a WAV', () => {
  it.each([
    ['sound patches only make a kit', decode({ patches: [patch(1, 0), patch(1, 1), patch(2, 0)] }), 'kit',
      'Added “Take” as a kit: 2 sounds recovered.'],
    ['an unfinished kit says so', decode({ done: false, patches: [patch(3, 0)] }), 'kit',
      'Added “Take” as a kit: 1 sound recovered. The recording ended early.'],
    ['patterns make a backup whose missing sounds use the defaults', decode({
      patches: [patch(1, 0), patch(1, 0), patch(2, 1)],
      patterns: [{ patternNumber: 1, steps: [{ step: 0, instrument: 1, fillRate: 1, accent: false }] }] as never,
    }), 'snapshot', 'Added “Take” as a backup: 2 of 32 sounds and 1 pattern. Missing sounds use the defaults.'],
  ])('%s', (_, d, type, text) => {
    const planned = itemFromDecode('Take', d);
    expect(planned.type).toBe(type);
    expect(planned.text('Take')).toBe(text);
  });

  it('a backup without a base kit fills the missing sounds with the defaults', () => {
    const left = { ...defaultParams(), level: 0.3 };
    const planned = itemFromDecode('B', decode({ patches: [{ instrument: 2, side: 0, params: left }], state: { tempo: 100, swingTimes12: 0, patternNumbers: [1] } as never }));
    const data = planned.data as { instruments: { left: { level: number } }[] };
    expect(data.instruments[1].left.level).toBeCloseTo(0.3);
    expect(data.instruments[0].left).toEqual(defaultParams());
  });

  it('names the item after the file, and reports a WAV without a transfer without saving', async () => {
    const save = vi.fn(async (name: string, type: string) => ({ id: 'r1', name, type }) as LibraryItem);
    const deps = {
      decodeAudioFileMono: async () => ({ samples: new Float32Array(4), sampleRate: 44100 }),
      decodeTransfer: async () => decode({ patches: [patch(5, 0)] }),
      save,
    };
    const ok = await addFromWav(new File([], 'My Kit.take.wav'), deps);
    expect(save).toHaveBeenCalledWith('My Kit.take', 'kit', expect.anything());
    expect(ok).toMatchObject({ text: 'Added “My Kit.take” as a kit: 1 sound recovered.' });

    save.mockClear();
    const empty = await addFromWav(new File([], 'noise.wav'), { ...deps, decodeTransfer: async () => decode({}) });
    expect(empty).toEqual({ error: "I couldn't find a PO-32 transfer in that file. Check it's a transfer or backup recording and try again." });
    expect(save).not.toHaveBeenCalled();
  });
});

describe('deleting with Undo', () => {
  function fakeDeps(over: Partial<DeleteDeps> = {}) {
    const notices = new Map<string, { text: string; undo: () => Promise<void> }>();
    const errors: string[] = [];
    const restored: string[] = [];
    const deps: DeleteDeps = {
      remove: async (id) => ({ item: { id, name: id } as LibraryItem, entry: { id: `bin-${id}`, undoToken: `tok-${id}` } as RecycleEntry }),
      undoRemove: async ({ entry }) => { restored.push(entry.undoToken!); },
      showMoved: (id, text, undo) => notices.set(id, { text, undo }),
      hideMoved: (id) => notices.delete(id),
      showError: (t) => errors.push(t),
      ...over,
    };
    return { deps, notices, errors, restored };
  }

  it('two quick deletes show two notices, each restoring its own item once', async () => {
    const f = fakeDeps();
    await Promise.all([deleteWithUndo({ id: 'a', name: 'Kick Kit' }, f.deps), deleteWithUndo({ id: 'b', name: 'Snare' }, f.deps)]);
    expect([...f.notices.values()].map((n) => n.text)).toEqual(['Moved “Kick Kit” to the Recycle Bin.', 'Moved “Snare” to the Recycle Bin.']);
    const undoB = f.notices.get('b')!.undo;
    await undoB();
    await undoB();
    expect(f.restored).toEqual(['tok-b']);
    expect(f.notices.has('a')).toBe(true);
  });

  it.each([
    ['the bin refuses', { remove: async () => { throw new Error('disk full'); } }, "I couldn't move “Kit” to the Recycle Bin, so it's still in your Library. Try again."],
    ['the record is gone', { remove: async () => null }, "I couldn't move “Kit” to the Recycle Bin, so it's still in your Library. Try again."],
    ['the bin gives its own words', { remove: async () => { throw new UserFacingError('The Library is busy.'); } }, 'The Library is busy.'],
  ])('a failed delete shows the red message and no notice: %s', async (_, over, text) => {
    const f = fakeDeps(over as Partial<DeleteDeps>);
    expect(await deleteWithUndo({ id: 'k', name: 'Kit' }, f.deps)).toBe(false);
    expect(f.errors).toEqual([text]);
    expect(f.notices.size).toBe(0);
  });

  it('a refused restore is reported and can be tried again', async () => {
    let fail = true;
    const f = fakeDeps({ undoRemove: async () => { if (fail) throw new Error('token expired'); } });
    await deleteWithUndo({ id: 'k', name: 'Kit' }, f.deps);
    const { undo } = f.notices.get('k')!;
    await undo();
    expect(f.errors).toEqual([restoreFailureText('Kit')]);
    fail = false;
    await undo();
    expect(f.errors).toHaveLength(1);
  });
});

describe('list texts', () => {
  it.each([
    ['kick', true, 'No items match “kick” with these filters.'],
    [' kick ', false, 'No items match “kick”.'],
    ['', true, 'No items match the filters.'],
  ])('no match for %j (filters %s)', (search, active, text) => expect(noMatchText(search, active)).toBe(text));

  it.each([[1, 3, '1–3 of 3'], [2, 25, '11–20 of 25'], [3, 25, '21–25 of 25']])('page %i of %i items', (page, total, text) => {
    expect(pagerText(page, total, 10)).toBe(text);
  });
});

describe('auditions', () => {
  function fakeAudio() {
    let now = 0;
    const log: { at: number; length: number; stoppedAt?: number }[] = [];
    const deps = {
      sampleRate: 1000,
      hit: vi.fn(async (params: { level: number }, velocity: number) => {
        expect(velocity).toBe(90);
        return new Float32Array(600).fill(params.level);
      }),
      play: (pcm: Float32Array) => {
        const entry: { at: number; length: number; stoppedAt?: number } = { at: now, length: pcm.length };
        log.push(entry);
        return { done: Promise.resolve(), stop: () => { entry.stoppedAt ??= now; } };
      },
      sleep: async (ms: number) => { now += ms; },
    };
    return { deps, log, now: () => now };
  }
  const sound = (level: number, morph?: number) => ({ left: { ...defaultParams(), level }, right: { ...defaultParams(), level: 1 }, morph });

  it('plays the 16 sounds 330 ms apart at their morphs, each cut to 330 ms', async () => {
    const f = fakeAudio();
    const kit = Array.from({ length: 16 }, (_, i) => sound(0, i === 1 ? 0.5 : undefined));
    await new Audition().kit(kit, 90, f.deps);
    expect(f.log.map((e) => e.at)).toEqual(Array.from({ length: 16 }, (_, i) => i * 330));
    expect(f.log.every((e) => e.length === 330)).toBe(true);
    expect(f.deps.hit.mock.calls.map((c) => c[0].level).slice(0, 3)).toEqual([0, 0.5, 0]);
  });

  it('a stop silences the sounding hit at once and no further hit follows', async () => {
    const f = fakeAudio();
    const a = new Audition();
    const sleep = f.deps.sleep;
    f.deps.sleep = async (ms) => {
      await sleep(ms);
      if (f.now() === 330 + 110) a.stop();
    };
    await a.kit(Array.from({ length: 16 }, () => sound(0.2)), 90, f.deps);
    expect(f.log).toHaveLength(2);
    expect(f.log[1].stoppedAt).toBe(440);
  });

  it('cuts a long hit with a linear fade to silence and leaves a short one its length', () => {
    const cut = cutHit(new Float32Array(1000).fill(1), 1000);
    expect(cut.length).toBe(330);
    expect(Array.from(cut.slice(324))).toEqual([1, 0.8, 0.6, 0.4, 0.2, 0].map((v) => expect.closeTo(v, 6)));
    expect(cutHit(new Float32Array(100).fill(1), 1000).length).toBe(100);
  });
});

describe('item actions', () => {
  const base = ['Rename', 'Edit Tags', 'Duplicate'];
  it.each([
    ['kit', null, [...base, 'Send to PO-32', 'Export Transfer WAV', 'Export for Microtonic…', 'Delete']],
    ['voice', null, [...base, 'Send to Sound 3', 'Export Transfer WAV', 'Delete']],
    ['snapshot', null, [...base, 'Send to PO-32', 'Export Transfer WAV', 'Export for Microtonic…', 'Delete Local Backup']],
    ['pattern', null, [...base, 'Delete']],
    ['kit', 'library-k1', [...base, 'Stop Transfer', 'Export Transfer WAV', 'Export for Microtonic…', 'Delete']],
    ['voice', 'library-other', [...base, 'Send to Sound 3', 'Export Transfer WAV', 'Delete']],
  ] as const)('a %s while %s plays', (type, playing, labels) => {
    const menu = itemMenu({ id: 'k1', type }, 3, playing);
    expect(menu.map((m) => m.label)).toEqual(labels);
    expect(menu.filter((m) => m.destructive).map((m) => m.id)).toEqual(['delete']);
  });

  it.each([
    ['a kit keeps its names, without the only-sounds note', { type: 'kit', data: { instruments: [{ instrument: 1 }], names: ['Kick'] } },
      { names: ['Kick'], onlySounds: false }],
    ['a kit from a recording has no names', { type: 'kit', data: { instruments: [{ instrument: 1 }] } }, { names: [], onlySounds: false }],
    ['a backup says only the sounds go', { type: 'snapshot', data: { instruments: [{ instrument: 1 }], names: ['A', 7] } },
      { names: ['A', ''], onlySounds: true }],
  ] as const)('Microtonic export: %s', (_, it_, want) => {
    const got = microtonicExportOf({ name: 'Set', ...it_ } as never);
    expect(got).toMatchObject({ kitName: 'Set', instruments: [{ instrument: 1 }], ...want });
  });

  it.each([
    ['a sound', { type: 'voice', data: { left: {}, right: {} } }],
    ['a kit without sounds', { type: 'kit', data: {} }],
  ] as const)('no Microtonic export for %s', (_, it_) => {
    expect(microtonicExportOf({ name: 'X', ...it_ } as never)).toBeNull();
  });
});

describe('the Saved column', () => {
  it.each([0, 1_600_000_000_000, Date.UTC(2026, 11, 31, 12)])('shows %d as the browser writes its short month and day', (ms) => {
    expect(savedDate(ms)).toBe(new Date(ms).toLocaleDateString('en-GB', { month: 'short', day: 'numeric' }));
  });
  it('shows nothing for a time that is no number', () => {
    expect(savedDate(undefined)).toBe('');
    expect(savedDate(Number.NaN)).toBe('');
  });
});
