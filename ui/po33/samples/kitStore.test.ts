import { describe, expect, it, vi } from 'vitest';
import { createKitStore, floatsToBytes, KitLoadError, type KitBin, type KitBinEntry, type KitFiles, type StoredSlot } from './kitStore';
import { defaultSlot, slotLength, type Po33KitSlot } from './slots';

function fakeFiles(initial: Record<string, Uint8Array> = {}) {
  const disk = new Map(Object.entries(initial));
  const calls: string[] = [];
  const files: KitFiles & { disk: Map<string, Uint8Array>; calls: string[]; failRead?: string; shortWrite?: boolean } = {
    disk,
    calls,
    list: async () => [...disk.keys()],
    async read(name) {
      if (name === files.failRead) throw new Error('permission denied');
      const b = disk.get(name);
      if (!b) throw new Error(`${name}: not found`);
      return b.slice();
    },
    async write(name, bytes) {
      calls.push(`write ${name}`);
      const kept = files.shortWrite ? bytes.slice(0, bytes.length - 4) : bytes.slice();
      disk.set(name, kept);
      return kept.length;
    },
    async remove(name) {
      calls.push(`remove ${name}`);
      disk.delete(name);
    },
  };
  return files;
}

function fakeDb(initial: Record<string, unknown> = {}) {
  const data = new Map(Object.entries(initial));
  return { data, get: async (k: string) => structuredClone(data.get(k)), put: async (k: string, v: unknown) => void data.set(k, structuredClone(v)) };
}

function fakeBin(opts: { failPut?: boolean } = {}) {
  const staged: { name: string; path: string; role: string; bytes: Uint8Array }[] = [];
  const puts: unknown[] = [];
  const bin: KitBin & { staged: typeof staged; puts: unknown[]; members: Record<string, Uint8Array> } = {
    staged,
    puts,
    members: {},
    async stage(name, path, role, bytes) {
      staged.push({ name, path, role, bytes });
      return { path, role, source: { staged: `s${staged.length}` } };
    },
    async put(request, removeLocal) {
      if (opts.failPut) throw new Error('library locked');
      puts.push(request);
      await removeLocal();
      return { id: 'e1' };
    },
    async readMember(entry, role) {
      const b = bin.members[role];
      if (!b) throw new Error(`${entry.name} has no ${role} in the Recycle Bin`);
      return b;
    },
  };
  return bin;
}

let ids = 0;
const newId = () => `id${++ids}`;
const floats = (...v: number[]) => Float32Array.from(v);
const withSound = (n: number, name: string, data: Float32Array): Po33KitSlot => ({ ...defaultSlot(n), source: { sampleRate: 48000, name, data } });
const sixteen = () => Array.from({ length: 16 }, (_, i) => defaultSlot(i + 1));
const storedSlot = (n: number, file: string | null, frames = 3, extra: Partial<StoredSlot> = {}): StoredSlot => ({
  ...defaultSlot(n), source: file ? { sampleRate: 48000, name: `s${n}`, file, frames } : null, ...extra,
});
const v2 = (...slots: StoredSlot[]) => ({ version: 2, slots });

describe('loadKit', () => {
  it('gives 16 default slots when nothing is stored', async () => {
    const store = createKitStore({ db: fakeDb(), files: fakeFiles(), bin: null });
    expect(await store.loadKit()).toEqual(sixteen());
  });

  it('reads each slot file back as floats and remembers its name', async () => {
    const files = fakeFiles({ 'slot-3-abc.f32': floatsToBytes(floats(0.5, -0.25, 1)) });
    const store = createKitStore({ db: fakeDb({ kit: v2(storedSlot(3, 'slot-3-abc.f32')) }), files, bin: null });
    const slots = await store.loadKit();
    expect(slots).toHaveLength(16);
    expect(slots[2].source).toEqual({ sampleRate: 48000, name: 's3', data: floats(0.5, -0.25, 1), file: 'slot-3-abc.f32' });
    expect(slots[0]).toEqual(defaultSlot(1));
  });

  it.each([
    ['a file of the wrong size', { 'slot-3-abc.f32': new Uint8Array(8) }, 'slot-3-abc.f32', undefined, 'slot-3-abc.f32 is 8 bytes, expected 12'],
    ['a name outside the pattern', {}, '../slot-3-a.f32', undefined, 'bad kit file name: ../slot-3-a.f32'],
    ['a three-digit slot name', {}, 'slot-100-a.f32', undefined, 'bad kit file name: slot-100-a.f32'],
    ['a file that cannot be read', { 'slot-3-abc.f32': new Uint8Array(12) }, 'slot-3-abc.f32', 'slot-3-abc.f32', 'slot-3-abc.f32 could not be read: permission denied'],
    ['a missing file', {}, 'slot-3-abc.f32', undefined, 'slot-3-abc.f32 could not be read: slot-3-abc.f32: not found'],
  ])('fails on %s', async (_, disk, file, failRead, message) => {
    const files = fakeFiles(disk);
    files.failRead = failRead;
    const store = createKitStore({ db: fakeDb({ kit: v2(storedSlot(3, file)) }), files, bin: null });
    const err = await store.loadKit().catch((e) => e);
    expect(err).toBeInstanceOf(KitLoadError);
    expect(err.name).toBe('KitLoadError');
    expect(err.message).toBe(message);
  });

  it('asks for every slot file before any read answers, and names the first slot that fails', async () => {
    const names = [2, 5, 9, 16].map((n) => `slot-${n}-abc.f32`);
    const files = fakeFiles(Object.fromEntries(names.map((f) => [f, floatsToBytes(floats(0.5, -0.25, 1))])));
    const asked: string[] = [];
    const askedWhenAnswered: number[] = [];
    const read = files.read.bind(files);
    files.read = async (name) => {
      asked.push(name);
      await new Promise((resolve) => setTimeout(resolve, 0));
      askedWhenAnswered.push(asked.length);
      if (name === names[1] || name === names[3]) throw new Error(`${name}: not found`);
      return read(name);
    };
    const store = createKitStore({ db: fakeDb({ kit: v2(...[2, 5, 9, 16].map((n, i) => storedSlot(n, names[i]))) }), files, bin: null });
    await expect(store.loadKit()).rejects.toThrow(new KitLoadError(`${names[1]} could not be read: ${names[1]}: not found`));
    expect(asked).toEqual(names);
    expect(askedWhenAnswered).toEqual(names.map(() => names.length));
  });

  it.each([
    ['a version 2 kit outside the desktop shell', v2(), null, 'this kit is saved on disk, which this build cannot read'],
    ['an unknown record', { version: 3, slots: [] }, fakeFiles(), 'the saved kit is in a format this version does not know'],
    ['a plain value', 'kit', fakeFiles(), 'the saved kit is in a format this version does not know'],
  ])('fails on %s', async (_, kit, files, message) => {
    const store = createKitStore({ db: fakeDb({ kit }), files, bin: null });
    await expect(store.loadKit()).rejects.toThrow(new KitLoadError(message));
  });

  it('completes a bare list of an earlier version and saves it at once in the current form', async () => {
    const db = fakeDb({ kit: [{ slot: 2, source: { sampleRate: 44100, name: 'old', data: [0.1, 0.2] }, edits: { ...defaultSlot(2).edits, reverse: true } }] });
    const files = fakeFiles();
    const store = createKitStore({ db, files, bin: null, newId });
    const slots = await store.loadKit();
    expect(slots[1].source?.data).toEqual(floats(0.1, 0.2));
    expect(slots[1].edits.reverse).toBe(true);
    expect(slots[1].longSample).toEqual({ enabled: false, semitones: 12 });
    const kit = db.data.get('kit') as { version: number; slots: StoredSlot[] };
    expect(kit.version).toBe(2);
    expect(kit.slots[1].source).toMatchObject({ name: 'old', frames: 2, sampleRate: 44100 });
    expect(files.disk.has(kit.slots[1].source!.file)).toBe(true);
  });
});

describe('saveKit', () => {
  it('writes each new sound once, checks its length without reading it back, and reuses its file on later saves', async () => {
    const db = fakeDb();
    const files = fakeFiles();
    const read = vi.spyOn(files, 'read');
    const store = createKitStore({ db, files, bin: fakeBin(), newId });
    const slots = sixteen();
    slots[4] = withSound(5, 'Pad', floats(1, 2, 3));
    await store.saveKit(slots);
    const file = slots[4].source!.file!;
    expect(read).not.toHaveBeenCalled();
    expect(file).toMatch(/^slot-5-id\d+\.f32$/);
    expect(files.disk.get(file)).toEqual(floatsToBytes(floats(1, 2, 3)));
    await store.saveKit(slots);
    expect(files.calls).toEqual([`write ${file}`]);
    const reopened = await createKitStore({ db, files, bin: null }).loadKit();
    expect(reopened[4].source?.data).toEqual(floats(1, 2, 3));
  });

  it('fails when the file reads back at another size', async () => {
    const files = fakeFiles();
    files.shortWrite = true;
    const db = fakeDb();
    const store = createKitStore({ db, files, bin: null, newId: () => 'x' });
    const slots = sixteen();
    slots[0] = withSound(1, 'a', floats(1, 2));
    await expect(store.saveKit(slots)).rejects.toThrow('slot-1-x.f32 read back 4 bytes, wrote 8');
    expect(db.data.has('kit')).toBe(false);
  });

  it('sends a cleared sound to the Recycle Bin on the next save, then removes its file', async () => {
    const db = fakeDb();
    const files = fakeFiles();
    const bin = fakeBin();
    const store = createKitStore({ db, files, bin, newId });
    const slots = sixteen();
    slots[9] = { ...withSound(10, 'Snare', floats(0.5)), restoredBy: 'op-1' };
    await store.saveKit(slots);
    const file = slots[9].source!.file!;
    slots[9] = defaultSlot(10);
    await store.saveKit(slots);
    expect(bin.puts).toEqual([{ kind: 'po33.sound', name: 'Snare', origin: { appStore: 'po33-kit', recordId: file }, members: [
      { path: 'slot.json', role: 'slot', source: { staged: 's1' } },
      { path: file, role: 'audio', source: { staged: 's2' } },
    ] }]);
    const slotJson = JSON.parse(new TextDecoder().decode(bin.staged[0].bytes));
    expect(slotJson).toEqual({ ...defaultSlot(10), source: { sampleRate: 48000, name: 'Snare', file, frames: 1 } });
    expect(bin.staged[1].bytes).toEqual(floatsToBytes(floats(0.5)));
    expect(files.disk.has(file)).toBe(false);
    expect(db.data.get('dropped')).toEqual({});
  });

  // The bin gets exactly the stored bytes; only a sound this store has not seen is read back.
  it.each([
    ['written by this store', 'wrote', 0],
    ['read by this store at load', 'loaded', 0],
    ['left from an earlier run', 'earlier', 1],
  ] as const)('stages a cleared sound %s for the bin', async (_, how, reads) => {
    const db = fakeDb();
    const files = fakeFiles();
    const bin = fakeBin();
    const writer = createKitStore({ db, files, bin: how === 'earlier' ? fakeBin({ failPut: true }) : bin, newId });
    const slots = sixteen();
    slots[4] = withSound(5, 'Clap', floats(0.125, -0.75, 1e-7));
    await writer.saveKit(slots);
    const file = slots[4].source!.file!;
    const onDisk = files.disk.get(file)!.slice();
    const read = vi.spyOn(files, 'read');
    if (how === 'wrote') {
      await writer.saveKit(sixteen());
    } else if (how === 'loaded') {
      const store = createKitStore({ db, files, bin, newId });
      await store.loadKit();
      read.mockClear();
      await store.saveKit(sixteen());
    } else {
      // The bin refused it at the clear: it waits in "dropped" for a later run's sweep.
      await writer.saveKit(sixteen());
      await createKitStore({ db, files, bin, newId }).moveDroppedToBin();
    }
    expect(bin.staged.map((m) => m.role)).toEqual(['slot', 'audio']);
    expect(bin.staged[1].bytes).toEqual(onDisk);
    expect(read).toHaveBeenCalledTimes(reads);
    expect(files.disk.has(file)).toBe(false);
  });

  it('keeps a sound in "dropped" with its file when the bin refuses it, and moves it at start-up', async () => {
    const db = fakeDb();
    const files = fakeFiles();
    const store = createKitStore({ db, files, bin: fakeBin({ failPut: true }), newId });
    const slots = sixteen();
    slots[0] = withSound(1, '', floats(0.5));
    await store.saveKit(slots);
    const file = slots[0].source!.file!;
    await store.saveKit(sixteen());
    expect(Object.keys(db.data.get('dropped') as object)).toEqual([file]);
    expect(files.disk.has(file)).toBe(true);

    const bin = fakeBin();
    const log = vi.fn();
    await db.put('dropped', { ...(db.data.get('dropped') as object), '../../etc/passwd': storedSlot(1, 'x') });
    const later = createKitStore({ db, files, bin, log });
    expect(await later.moveDroppedToBin()).toBe(1);
    expect(bin.puts).toMatchObject([{ name: 'Slot 1', origin: { recordId: file } }]);
    expect(files.disk.has(file)).toBe(false);
    expect(db.data.get('dropped')).toEqual({});
    expect(log).toHaveBeenCalledWith('warn', expect.stringContaining('../../etc/passwd'));
  });

  it('holds a cleared sound whose Undo is offered in "dropped", then reuses its file when it comes back', async () => {
    const db = fakeDb();
    const files = fakeFiles();
    const bin = fakeBin();
    const store = createKitStore({ db, files, bin, newId });
    const slots = sixteen();
    const sound = withSound(2, 'Hat', floats(0.25, 0.5));
    slots[1] = sound;
    await store.saveKit(slots);
    const file = sound.source!.file!;
    slots[1] = defaultSlot(2);
    await store.saveKit(slots, { hold: new Set([file]) });
    expect(bin.puts).toEqual([]);
    expect(bin.staged).toEqual([]);
    expect(Object.keys(db.data.get('dropped') as object)).toEqual([file]);
    expect(files.disk.has(file)).toBe(true);

    // Undo: the same slot object is back, its file is reused and "dropped" forgets it.
    slots[1] = sound;
    files.calls.length = 0;
    await store.saveKit(slots);
    expect(files.calls).toEqual([]);
    expect(db.data.get('dropped')).toEqual({});

    // Without Undo the next save without the hold bins it.
    slots[1] = defaultSlot(2);
    await store.saveKit(slots, { hold: new Set([file]) });
    await store.saveKit(slots);
    expect(bin.puts).toMatchObject([{ name: 'Hat', origin: { recordId: file } }]);
    expect(files.disk.has(file)).toBe(false);
  });

  it('forgets a dropped sound that is in use again, and one whose file has gone', async () => {
    const db = fakeDb({
      kit: v2(storedSlot(1, 'slot-1-a.f32', 1)),
      dropped: { 'slot-1-a.f32': storedSlot(1, 'slot-1-a.f32', 1), 'slot-2-gone.f32': storedSlot(2, 'slot-2-gone.f32', 1) },
    });
    const files = fakeFiles({ 'slot-1-a.f32': new Uint8Array(4) });
    const bin = fakeBin();
    const store = createKitStore({ db, files, bin });
    const slots = await store.loadKit();
    await store.saveKit(slots);
    expect(db.data.get('dropped')).toEqual({});
    expect(bin.puts).toEqual([]);
    expect(files.disk.has('slot-1-a.f32')).toBe(true);
  });

  it('sweeps stray kit files, leaves other files, and never reuses a file it removed', async () => {
    const files = fakeFiles({ 'slot-4-stray.f32': new Uint8Array(4), 'notes.txt': new Uint8Array(1) });
    const db = fakeDb();
    const store = createKitStore({ db, files, bin: fakeBin(), newId });
    const slots = sixteen();
    await store.saveKit(slots);
    expect([...files.disk.keys()]).toEqual(['notes.txt']);
    // A slot still naming the removed file gets a new one.
    slots[3] = { ...withSound(4, 'x', floats(1)) };
    slots[3].source!.file = 'slot-4-stray.f32';
    files.disk.set('slot-4-stray.f32', new Uint8Array(4));
    await store.saveKit(slots);
    expect(slots[3].source!.file).not.toBe('slot-4-stray.f32');
  });

  it('stores the slots with their samples outside the desktop shell', async () => {
    const db = fakeDb();
    const store = createKitStore({ db, files: null, bin: null });
    const slots = sixteen();
    slots[0] = withSound(1, 'a', floats(0.5));
    await store.saveKit(slots);
    const kit = db.data.get('kit') as Po33KitSlot[];
    expect(kit[0].source).toEqual({ sampleRate: 48000, name: 'a', data: floats(0.5) });
    expect(await store.loadKit()).toEqual(slots);
    expect(await store.moveDroppedToBin()).toBe(0);
  });

  it('runs the next save after a failed one', async () => {
    const files = fakeFiles();
    const db = fakeDb();
    const store = createKitStore({ db, files, bin: null, newId });
    const bad = sixteen();
    bad[0] = withSound(1, 'a', floats(1));
    files.shortWrite = true;
    const first = store.saveKit(bad);
    const second = store.saveKit(sixteen());
    await expect(first).rejects.toThrow(/read back/);
    await second;
    expect((db.data.get('kit') as { version: number }).version).toBe(2);
  });
});

describe('lengths kept with the records', () => {
  const tone = (seconds: number, rate: number) => Float32Array.from({ length: Math.round(seconds * rate) }, (_, i) => Math.sin(i * 0.05) * 0.5);
  const filled = (n: number, seconds: number, rate: number, over: Partial<Po33KitSlot> = {}): Po33KitSlot => ({
    ...defaultSlot(n), source: { sampleRate: rate, name: `t${n}`, data: tone(seconds, rate) }, ...over,
  });
  const longOn = { longSample: { enabled: true, semitones: 7 } };
  const trimmed = (n: number) => ({ edits: { ...defaultSlot(n).edits, trimStart: 0.25, trimEnd: 1.5 } });
  const kit = () => {
    const slots = Array.from({ length: 16 }, (_, i) => defaultSlot(i + 1));
    slots[0] = filled(1, 2, 44100, trimmed(1));
    slots[2] = filled(3, 1, 48000, longOn);
    slots[9] = filled(10, 1.5, 44100, { slices: [{ start: 100, end: 9000 }, { start: 9000, end: 30000 }] });
    slots[11] = filled(12, 1.5, 48000, longOn);
    return slots;
  };
  const tilesOf = (slots: readonly Po33KitSlot[]) => slots.map((s) => ({
    slot: s.slot, name: s.source?.name ?? null, longSample: s.longSample.enabled, length: slotLength(s),
  }));

  it('saves each slot\'s length, and previews the saved kit from the records alone, as it loads', async () => {
    const files = fakeFiles();
    const db = fakeDb();
    const store = createKitStore({ db, files, bin: null, newId });
    const slots = kit();
    await store.saveKit(slots);
    const reads = vi.spyOn(files, 'read');
    expect(await store.loadPreview()).toEqual(tilesOf(slots));
    expect(reads).not.toHaveBeenCalled();
    const loaded = await store.loadKit();
    expect(loaded[0]).not.toHaveProperty('length');
    expect(tilesOf(loaded)).toEqual(tilesOf(slots));
  });

  it.each([
    ['melodic slots, trimmed or with Long Sample', [0, 2], true],
    ['a drum slot with its own slices', [9], true],
    ['a drum slot cut into equal slices (needs its samples)', [0, 11], false],
  ])('a kit saved before lengths were kept: %s', async (_, used, previewed) => {
    const files = fakeFiles();
    const db = fakeDb();
    const all = kit();
    const slots = all.map((s, i) => (used.includes(i) ? s : defaultSlot(i + 1)));
    await createKitStore({ db, files, bin: null, newId }).saveKit(slots);
    // The kit as an earlier version stored it: no lengths.
    const old = db.data.get('kit') as { slots: StoredSlot[] };
    for (const s of old.slots) delete s.length;
    const store = createKitStore({ db, files, bin: null, newId });
    expect(await store.loadPreview()).toEqual(previewed ? tilesOf(slots) : null);
    await store.loadKit();
    // The load keeps the lengths, so the next visit previews every kit.
    await vi.waitFor(async () => expect(await store.loadPreview()).toEqual(tilesOf(slots)));
  });

  it('reads a broken kept length as none, and keeping lengths never undoes a later save', async () => {
    const files = fakeFiles();
    const db = fakeDb();
    const store = createKitStore({ db, files, bin: null, newId });
    const slots = kit();
    await store.saveKit(slots);
    const stored = db.data.get('kit') as { slots: StoredSlot[] };
    stored.slots[11].length = { seconds: 'long' } as never;
    expect(await store.loadPreview()).toBeNull();
    // A save of another trim is asked for while the kit is still being read.
    const loading = store.loadKit();
    const changed = slots.map((s) => (s.slot === 1 ? { ...s, edits: { ...s.edits, trimStart: 0.5 } } : s));
    await Promise.all([loading, store.saveKit(changed)]);
    await vi.waitFor(async () => expect(await store.loadPreview()).toEqual(tilesOf(changed)));
  });

  it('keeps the tiles of the record it last read or wrote at hand, at once', async () => {
    const files = fakeFiles();
    const db = fakeDb();
    const store = createKitStore({ db, files, bin: fakeBin(), newId });
    expect(store.cachedPreview()).toBeNull();
    const slots = kit();
    await store.saveKit(slots);
    expect(store.cachedPreview()).toEqual(tilesOf(slots));
    // Changed by another page: the next read of the record brings the tiles at hand up to date.
    const stored = db.data.get('kit') as { slots: StoredSlot[] };
    stored.slots[0].source!.name = 'elsewhere';
    expect(store.cachedPreview()![0].name).toBe('t1');
    await store.moveDroppedToBin();
    expect(store.cachedPreview()![0].name).toBe('elsewhere');
    // A sound put back from the bin, and a cleared slot, show at once too.
    const bin = fakeBin();
    bin.members = { slot: new TextEncoder().encode(JSON.stringify(storedSlot(5, 'slot-5-k.f32', 48000))), audio: new Uint8Array(4 * 48000) };
    const restoring = createKitStore({ db, files, bin, newId });
    await restoring.writeBackKitSound({ name: 'Kick', item: { origin: { recordId: 'slot-5-k.f32' } } }, { opId: 'op' });
    expect(restoring.cachedPreview()![4]).toMatchObject({ slot: 5, name: 's5', length: { seconds: 1 } });
    await store.saveKit(sixteen());
    expect(store.cachedPreview()!.every((t) => t.name === null)).toBe(true);
  });

  it('offers no preview outside the desktop shell, for a bad file name or a record it could not size', async () => {
    for (const kit of [v2(storedSlot(1, '../x.f32')), v2(storedSlot(1, 'slot-1-a.f32', 'many' as never)), v2({ ...storedSlot(1, 'slot-1-a.f32'), source: { sampleRate: 0, name: 'x', file: 'slot-1-a.f32', frames: 3 } })]) {
      expect(await createKitStore({ db: fakeDb({ kit }), files: fakeFiles(), bin: null }).loadPreview()).toBeNull();
    }
    expect(await createKitStore({ db: fakeDb({ kit: v2(storedSlot(1, 'slot-1-a.f32')) }), files: null, bin: null }).loadPreview()).toBeNull();
    expect(await createKitStore({ db: fakeDb(), files: fakeFiles(), bin: null }).loadPreview()).toBeNull();
  });
});

describe('writeBackKitSound', () => {
  const entry = (recordId: string): KitBinEntry => ({ name: 'Kick', item: { origin: { recordId } } });

  it.each([
    ['its own slot when empty', [], 11, 11],
    ['the first free drum slot when its own is taken', [11, 9], 11, 10],
    ['the first free slot when no drum slot is free', [9, 10, 11, 12, 13, 14, 15, 16, 1], 11, 2],
    ['the first free melodic slot for a melodic sound', [3, 1], 3, 2],
  ])('restores to %s', async (_, taken, own, target) => {
    const kit = v2(...sixteen().map((s) => (taken.includes(s.slot) ? storedSlot(s.slot, `slot-${s.slot}-t.f32`, 1) : storedSlot(s.slot, null))));
    const db = fakeDb({ kit });
    const files = fakeFiles(Object.fromEntries(taken.map((n) => [`slot-${n}-t.f32`, new Uint8Array(4)])));
    const bin = fakeBin();
    // The length kept with the record was its old slot's: a drum slot renders another one.
    const record = storedSlot(own, `slot-${own}-k.f32`, 2, { length: { seconds: 9, originalSeconds: 9, shortened: false } });
    bin.members = { slot: new TextEncoder().encode(JSON.stringify(record)), audio: new Uint8Array(8) };
    const store = createKitStore({ db, files, bin });
    expect(await store.writeBackKitSound(entry(`slot-${own}-k.f32`), { opId: 'op-9' })).toBe(`PO-33 Samples, Slot ${target}`);
    expect(files.disk.get(`slot-${own}-k.f32`)?.length).toBe(8);
    const stored = (db.data.get('kit') as { slots: StoredSlot[] }).slots;
    expect(stored[target - 1]).toMatchObject({ slot: target, restoredBy: 'op-9', source: { file: `slot-${own}-k.f32`, frames: 2 } });
    expect(stored[target - 1]).not.toHaveProperty('length');
    expect(await store.records.restoredBy(`slot-${own}-k.f32`)).toBe('op-9');
    expect((await store.loadKit())[target - 1].source?.data.length).toBe(2);
  });

  it.each([
    ['every slot taken', v2(...sixteen().map((s) => storedSlot(s.slot, `slot-${s.slot}-t.f32`))), fakeFiles(), 'slot-1-k.f32', 'Every PO-33 kit slot has a sound. Clear one, then restore this sound.'],
    ['a kit of an earlier version', [], fakeFiles(), 'slot-1-k.f32', 'Open PO-33 Samples once, then restore this sound.'],
    ['a record id that is no kit file', undefined, fakeFiles(), '../x', 'bad kit file name: ../x'],
    ['no native files', undefined, null, 'slot-1-k.f32', 'PO-33 kit sounds restore in the desktop or mobile app.'],
  ])('refuses with %s', async (_, kit, files, recordId, message) => {
    const bin = fakeBin();
    bin.members = { slot: new TextEncoder().encode(JSON.stringify(storedSlot(1, 'slot-1-k.f32', 1))), audio: new Uint8Array(4) };
    const store = createKitStore({ db: fakeDb(kit === undefined ? {} : { kit }), files, bin });
    await expect(store.writeBackKitSound(entry(recordId), { opId: 'op' })).rejects.toThrow(message);
  });

  it('restores into 16 empty slots when no kit is stored', async () => {
    const bin = fakeBin();
    bin.members = { slot: new TextEncoder().encode(JSON.stringify(storedSlot(7, 'slot-7-k.f32', 1))), audio: new Uint8Array(4) };
    const db = fakeDb();
    const store = createKitStore({ db, files: fakeFiles(), bin });
    expect(await store.writeBackKitSound(entry('slot-7-k.f32'), { opId: 'op' })).toBe('PO-33 Samples, Slot 7');
    expect((db.data.get('kit') as { slots: unknown[] }).slots).toHaveLength(16);
  });
});

describe('records for the bin repairs', () => {
  it('answers exists, and removes only files no stored slot uses', async () => {
    const files = fakeFiles({ 'slot-1-a.f32': new Uint8Array(4), 'slot-2-b.f32': new Uint8Array(4) });
    const store = createKitStore({ db: fakeDb({ kit: v2(storedSlot(1, 'slot-1-a.f32', 1)) }), files, bin: null });
    expect(await store.records.exists('slot-2-b.f32')).toBe(true);
    expect(await store.records.exists('slot-3-c.f32')).toBe(false);
    await store.records.remove('slot-1-a.f32');
    await store.records.remove('slot-2-b.f32');
    expect([...files.disk.keys()]).toEqual(['slot-1-a.f32']);
    expect(await createKitStore({ db: fakeDb(), files: null, bin: null }).records.exists('slot-1-a.f32')).toBe(false);
  });
});
