import { describe, expect, it, vi } from 'vitest';
import { folderOfFile, normaliseFolder, readRememberedPath } from './rememberedPath';
import { candidateName, checkExportName } from './exportName';
import { EXPORT_CANCELLED, exportFolderBackup, resolveExportTarget, chooseExportFolder, type ExportTargetContext } from './exportFolder';
import { createExportSaver, type ExportDeps } from './saveExport';
import { PreferencesStore } from '../stores/preferencesStore';

describe('remembered paths', () => {
  it.each([
    ['/home/me/Exports', '/home/me/Exports'],
    ['  /home/me  ', '/home/me'],
    ['', null],
    ['   ', null],
    ['/home/me\nX', null],
    ['/a\u007fb', null],
    [3, null],
    [null, null],
  ])('reading %j gives %j', (value, expected) => {
    expect(readRememberedPath(value)).toBe(expected);
  });

  it.each([
    ['/home/me/Exports///', '/home/me/Exports'],
    ['C:///', 'C:/'],
    ['C:\\/', 'C:/'],
    ['C:/\\', 'C:\\'],
    ['////', '/'],
    ['\\\\/', '\\'],
    ['\\\\server\\share\\\\', '\\\\server\\share\\'],
    ['//server/share/', '//server/share/'],
    ['//server/share/sub//', '//server/share/sub'],
    ['C:', 'C:'],
  ])('remembering the folder %j stores %j', (folder, stored) => {
    expect(normaliseFolder(folder)).toBe(stored);
  });

  it.each([
    ['/home/me/kit.wav', '/home/me'],
    ['/kit.wav', '/'],
    ['C:\\kit.wav', 'C:\\'],
    ['C:\\Users\\me\\kit.wav', 'C:\\Users\\me'],
    ['kit.wav', null],
  ])('remembering the file %j stores its folder %j', (file, stored) => {
    expect(folderOfFile(file)).toBe(stored);
  });
});

describe('export file names', () => {
  it.each(['a/b.wav', 'a\\b.wav', '.', '..', '', 'tab\there.wav', 'nul\u0000.wav'])('refuses %j', (name) => {
    expect(() => checkExportName(name)).toThrow(/can't be used as a file name/);
  });

  it.each([
    ['kit.wav', 2, 'kit (2).wav'],
    ['kit.tar.gz', 3, 'kit.tar (3).gz'],
    ['README', 2, 'README (2)'],
    ['.hidden', 2, '.hidden (2)'],
    ['kit.wav', 1, 'kit.wav'],
  ])('%s, candidate %i, is %s', (name, n, expected) => {
    expect(candidateName(name, n)).toBe(expected);
  });
});

function context(stored: string | null, picks: Array<string | null>) {
  const file: Record<string, unknown> = stored === null ? {} : { __schemaVersion: 1, exportFolder: stored };
  const prefs = new PreferencesStore<{ exportFolder: string }>({
    defaults: { exportFolder: '' }, schemaVersion: 1, flushOnHide: false, inShell: () => true,
    openBackend: async () => ({
      entries: async () => Object.entries(file), get: async (k) => file[k], set: async (k, v) => { file[k] = v; },
      delete: async (k) => { delete file[k]; }, save: async () => {},
    }),
  });
  const pickFolder = vi.fn(async (_start: string | undefined) => picks.shift() ?? null);
  const ctx: ExportTargetContext = { prefs, confirmed: new Set(), pickFolder, exists: async () => true };
  return { ctx, prefs, pickFolder };
}

describe('export target', () => {
  it('no remembered folder: Downloads, without a question', async () => {
    const { ctx, pickFolder } = context(null, []);
    await expect(resolveExportTarget(ctx)).resolves.toEqual({ dir: null });
    expect(pickFolder).not.toHaveBeenCalled();
  });

  it('a remembered folder is confirmed once per run, starting at that folder', async () => {
    const { ctx, pickFolder } = context('/home/me/Exports', ['/home/me/Exports/']);
    await expect(resolveExportTarget(ctx)).resolves.toEqual({ dir: '/home/me/Exports' });
    await expect(resolveExportTarget(ctx)).resolves.toEqual({ dir: '/home/me/Exports' });
    expect(pickFolder.mock.calls).toEqual([['/home/me/Exports']]);
  });

  it('a cancelled confirmation cancels the export and changes nothing', async () => {
    const { ctx, prefs } = context('/home/me/Exports', [null]);
    await expect(resolveExportTarget(ctx)).resolves.toBe(EXPORT_CANCELLED);
    expect(prefs.get('exportFolder')).toBe('/home/me/Exports');
    expect(ctx.confirmed.size).toBe(0);
  });

  it('another folder picked in the confirmation is remembered and used', async () => {
    const { ctx, prefs } = context('/old', ['/new']);
    await expect(resolveExportTarget(ctx)).resolves.toEqual({ dir: '/new' });
    expect(prefs.get('exportFolder')).toBe('/new');
  });

  it.each([
    ['gone', async () => false],
    ['check throws', async () => { throw new Error('forbidden path'); }],
  ])('a confirmed folder that is %s reads as none', async (_n, exists) => {
    const { ctx } = context(null, ['/picked']);
    await chooseExportFolder(ctx);
    ctx.exists = exists;
    await expect(resolveExportTarget(ctx)).resolves.toEqual({ dir: null });
  });

  it('a blank or broken remembered value reads as none', async () => {
    const { ctx, pickFolder } = context(' \n ', []);
    await expect(resolveExportTarget(ctx)).resolves.toEqual({ dir: null });
    expect(pickFolder).not.toHaveBeenCalled();
  });

  it('the backup step succeeds inside the shell only', async () => {
    await expect(exportFolderBackup({ desktop: true })).resolves.toBeUndefined();
    await expect(exportFolderBackup({ desktop: false })).rejects.toThrow('not backed up');
  });
});

/** Folders as maps of file name to bytes; writes behave as the fs plugin's do. */
function disk(target: ExportDeps['target'], inShell = true) {
  const files = new Map<string, number[]>();
  const success = vi.fn();
  const download = vi.fn();
  const key = (p: string, o: { baseDir?: number }) => (o.baseDir === 7 ? `/dl/${p}` : p);
  const deps: ExportDeps = {
    inShell: () => inShell,
    target,
    writeFile: vi.fn(async (p: string, data: Uint8Array, o: { baseDir?: number; createNew?: boolean; append?: boolean } = {}) => {
      const k = key(p, o);
      if (o.createNew && files.has(k)) throw new Error(`failed to write file at path: ${k} with error: File exists (os error 17)`);
      files.set(k, o.append ? [...(files.get(k) ?? []), ...data] : [...data]);
      return null;
    }),
    remove: vi.fn(async (p: string, o: { baseDir?: number } = {}) => {
      files.delete(key(p, o));
      return null;
    }),
    downloadDir: async () => '/dl',
    join: (...parts: string[]) => parts.join('/').replace(/\/+/g, '/'),
    success,
    download,
  };
  return { files, deps, success, download };
}

describe('saveExportFile', () => {
  const blob = (...bytes: number[]) => new Blob([new Uint8Array(bytes)]);

  it('writes into Downloads without a question and never over an existing file', async () => {
    const { files, deps, success } = disk(async () => ({ dir: null }));
    const { saveExportFile } = createExportSaver(deps);
    files.set('/dl/kit.wav', [9]);
    files.set('/dl/kit (2).wav', [9]);
    await expect(saveExportFile(blob(1, 2), 'kit.wav')).resolves.toBe('/dl/kit (3).wav');
    expect(files.get('/dl/kit (3).wav')).toEqual([1, 2]);
    expect(files.get('/dl/kit.wav')).toEqual([9]);
    expect(success).toHaveBeenCalledTimes(1);
  });

  it('writes into the export folder and counts a success only when asked', async () => {
    const { files, deps, success } = disk(async () => ({ dir: '/exports' }));
    const { saveExportFile } = createExportSaver(deps);
    await expect(saveExportFile(blob(5), 'a.mtpreset', false)).resolves.toBe('/exports/a.mtpreset');
    expect(files.get('/exports/a.mtpreset')).toEqual([5]);
    expect(success).not.toHaveBeenCalled();
  });

  it('a cancelled folder question writes nothing', async () => {
    const { files, deps, success } = disk(async () => EXPORT_CANCELLED);
    const { saveExportFile } = createExportSaver(deps);
    await expect(saveExportFile(blob(5), 'a.wav')).resolves.toBe(EXPORT_CANCELLED);
    expect(files.size).toBe(0);
    expect(success).not.toHaveBeenCalled();
  });

  it.each(['../escape.wav', 'sub/dir.wav', '..'])('refuses %j before asking anything or writing', async (name) => {
    const target = vi.fn(async () => ({ dir: '/exports' }));
    const { files, deps } = disk(target);
    const { saveExportFile, openExportStream } = createExportSaver(deps);
    await expect(saveExportFile(blob(1), name)).rejects.toThrow(/can't be used as a file name/);
    await expect(openExportStream(name)).rejects.toThrow(/can't be used as a file name/);
    expect(target).not.toHaveBeenCalled();
    expect(files.size).toBe(0);
  });

  it.each([
    ['the export folder', '/home/u/Exports/', '/home/u/Exports', 'Exports already holds 99 copies of kit.wav'],
    ['Downloads', null, '/dl', 'Downloads already holds 99 copies of kit.wav'],
  ])('stops after "(99)" in %s, naming the folder, and writes nothing', async (_, dir, at, message) => {
    const { files, deps } = disk(async () => ({ dir }));
    const { saveExportFile } = createExportSaver(deps);
    for (let n = 1; n <= 99; n++) files.set(`${at}/${n === 1 ? 'kit.wav' : `kit (${n}).wav`}`, [9]);
    await expect(saveExportFile(blob(1), 'kit.wav')).rejects.toThrow(message);
    expect(files.size).toBe(99);
  });

  it('passes file-system failures through as they are', async () => {
    const { deps } = disk(async () => ({ dir: '/exports' }));
    deps.writeFile = async () => { throw new Error('forbidden path: /exports/a.wav'); };
    const { saveExportFile } = createExportSaver(deps);
    await expect(saveExportFile(blob(1), 'a.wav')).rejects.toThrow('forbidden path: /exports/a.wav');
  });

  it('outside the shell hands the file to the browser and returns null', async () => {
    const { deps, download, success } = disk(async () => ({ dir: null }), false);
    const { saveExportFile } = createExportSaver(deps);
    await expect(saveExportFile(blob(1), 'a.wav')).resolves.toBeNull();
    expect(download).toHaveBeenCalledWith(expect.any(Blob), 'a.wav');
    expect(success).toHaveBeenCalledTimes(1);
  });
});

describe('openExportStream', () => {
  it('creates a new file with the first piece and appends the rest, in order', async () => {
    const { files, deps, success } = disk(async () => ({ dir: '/exports' }));
    files.set('/exports/take.wav', [0]);
    const { openExportStream } = createExportSaver(deps);
    const stream = await openExportStream('take.wav');
    if (stream === EXPORT_CANCELLED) throw new Error('cancelled');
    void stream.write(new Uint8Array([1]));
    void stream.write(new Uint8Array([2, 3]));
    await expect(stream.done()).resolves.toBe('/exports/take (2).wav');
    expect(files.get('/exports/take (2).wav')).toEqual([1, 2, 3]);
    expect(files.get('/exports/take.wav')).toEqual([0]);
    expect(success).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['finished without a piece leaves an empty file', async (s: { done: () => Promise<unknown> }) => { await s.done(); }, [['/dl/e.wav', []]], 1],
    ['aborted after its first piece leaves no file', async (s: { write: (b: Uint8Array) => Promise<void>; abort: () => Promise<void> }) => {
      await s.write(new Uint8Array([1]));
      await s.abort();
    }, [], 0],
    ['aborted before any piece removes nothing', async (s: { abort: () => Promise<void> }) => { await s.abort(); }, [], 0],
  ])('%s', async (_n, act, expected, successes) => {
    const { files, deps, success } = disk(async () => ({ dir: null }));
    const { openExportStream } = createExportSaver(deps);
    const stream = await openExportStream('e.wav');
    if (stream === EXPORT_CANCELLED) throw new Error('cancelled');
    await act(stream as never);
    expect([...files]).toEqual(expected);
    expect(success).toHaveBeenCalledTimes(successes);
  });

  it('a cancelled folder question gives "cancelled"', async () => {
    const { deps } = disk(async () => EXPORT_CANCELLED);
    await expect(createExportSaver(deps).openExportStream('a.wav')).resolves.toBe(EXPORT_CANCELLED);
  });

  it('outside the shell the pieces become one download at done', async () => {
    const { deps, download, success } = disk(async () => ({ dir: null }), false);
    const stream = await createExportSaver(deps).openExportStream('a.wav');
    if (stream === EXPORT_CANCELLED) throw new Error('cancelled');
    await stream.write(new Uint8Array([1, 2]));
    await stream.write(new Uint8Array([3]));
    await expect(stream.done()).resolves.toBeNull();
    const sent = download.mock.calls[0][0] as Blob;
    expect([...new Uint8Array(await sent.arrayBuffer())]).toEqual([1, 2, 3]);
    expect(success).toHaveBeenCalledTimes(1);
  });
});
