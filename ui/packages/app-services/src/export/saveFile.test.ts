import { afterEach, describe, expect, it } from 'vitest';
import { checkFileName, numberedFileName, saveFile, saveFileStream, savedReceipt, saveTransferWav } from './saveFile';
import { reviewSuccessCount } from '../shellServices';
import { installFakeNative, type NativeCall } from '../fakeNative.test-support';

const DOWNLOADS = '/home/u/Downloads';

let native: ReturnType<typeof installFakeNative> | null = null;
afterEach(() => {
  native?.uninstall();
  native = null;
});

/**
 * A Downloads folder holding `existing`; write_file honours createNew and append like the
 * shell's fs plugin, with a path relative to Downloads when the Downloads base folder is given.
 */
function downloads(existing: string[], failure?: string) {
  const files = new Map<string, Uint8Array>(existing.map((n) => [`${DOWNLOADS}/${n}`, new Uint8Array(0)]));
  native = installFakeNative((call: NativeCall) => {
    if (call.command === 'plugin:path|resolve_directory') return { json: DOWNLOADS };
    if (call.command !== 'plugin:fs|write_file') return { error: `unexpected ${call.command}` };
    const options = JSON.parse(decodeURIComponent(call.headers.options)) as { baseDir?: number; append?: boolean; createNew?: boolean };
    const given = decodeURIComponent(call.headers.path ?? '');
    const target = options.baseDir === undefined ? given : `${DOWNLOADS}/${given}`;
    if (failure) return { error: `failed to write file at path: ${target} with error: ${failure}` };
    if (options.createNew && files.has(target)) return { error: `failed to write file at path: ${target} with error: File exists (os error 17)` };
    const body = call.body ?? new Uint8Array(0);
    const before = options.append ? files.get(target) ?? new Uint8Array(0) : new Uint8Array(0);
    const joined = new Uint8Array(before.length + body.length);
    joined.set(before);
    joined.set(body, before.length);
    files.set(target, joined);
    return { json: null };
  });
  return files;
}

describe('saveFile', () => {
  const cases: Array<[string, string, string[], string]> = [
    ['a free name is used as it is', 'po32-kit.wav', [], 'po32-kit.wav'],
    ['a taken name gets (2)', 'po32-kit.wav', ['po32-kit.wav'], 'po32-kit (2).wav'],
    ['the next free number is taken', 'po32-kit.wav', ['po32-kit.wav', 'po32-kit (2).wav'], 'po32-kit (3).wav'],
    ['a name without an extension', 'notes', ['notes'], 'notes (2)'],
    ['only the last extension moves', 'kit.v2.wav', ['kit.v2.wav'], 'kit.v2 (2).wav'],
  ];
  it.each(cases)('%s', async (_name, fileName, existing, written) => {
    const files = downloads(existing);
    const blob = new Blob([new Uint8Array([1, 2, 3])]);
    expect(await saveFile(blob, fileName)).toBe(`${DOWNLOADS}/${written}`);
    expect(Array.from(files.get(`${DOWNLOADS}/${written}`)!)).toEqual([1, 2, 3]);
    // Files that were there keep their bytes.
    for (const name of existing) expect(files.get(`${DOWNLOADS}/${name}`)!.length).toBe(0);
    const writes = native!.calls.filter((c) => c.command === 'plugin:fs|write_file');
    expect(writes.every((c) => JSON.parse(decodeURIComponent(c.headers.options)).createNew === true)).toBe(true);
  });

  it('stops after 99 copies', async () => {
    downloads(Array.from({ length: 99 }, (_, i) => numberedFileName('po32-kit.wav', i + 1)));
    await expect(saveFile(new Blob([]), 'po32-kit.wav')).rejects.toThrow('Downloads already holds 99 copies of po32-kit.wav');
  });

  it('passes any other failure on without trying more names', async () => {
    downloads([], 'Permission denied (os error 13)');
    await expect(saveFile(new Blob([]), 'po32-kit.wav')).rejects.toThrow('Permission denied');
    expect(native!.calls.filter((c) => c.command === 'plugin:fs|write_file')).toHaveLength(1);
  });

  it.each(['a/b.wav', 'a\\b.wav', 'a\0b.wav', '.', '..', ''])('refuses the name %j before writing', async (name) => {
    downloads([]);
    await expect(saveFile(new Blob([]), name)).rejects.toThrow("isn't a usable file name");
    expect(() => checkFileName(name)).toThrow();
    expect(native!.calls).toHaveLength(0);
  });

  it('counts a success for the review prompt only when asked to', async () => {
    downloads([]);
    const before = reviewSuccessCount();
    await saveFile(new Blob([]), 'a.wav');
    await saveFile(new Blob([]), 'b.wav', false);
    expect(reviewSuccessCount()).toBe(before + 1);
  });
});

describe('saveTransferWav', () => {
  it('writes a 16-bit WAV and its receipt names the file written', async () => {
    const files = downloads(['po32-kit.wav']);
    const result = await saveTransferWav(new Float32Array([1, -1]), 'po32-kit.wav');
    expect(result).toEqual({
      receipt: `Saved po32-kit (2).wav to ${DOWNLOADS}. Play it into the PO-32 in receive mode (acc + sound).`,
    });
    const bytes = files.get(`${DOWNLOADS}/po32-kit (2).wav`)!;
    expect(bytes.length).toBe(48);
    expect(new TextDecoder().decode(bytes.slice(0, 4))).toBe('RIFF');
  });
});

describe('saveFileStream', () => {
  it('creates the file new on the first write and appends the rest', async () => {
    const files = downloads(['po33-kit.zip']);
    const stream = saveFileStream('po33-kit.zip');
    await stream.write(new Uint8Array([1, 2]));
    await stream.write(new Uint8Array([3]));
    expect(await stream.done()).toBe(`${DOWNLOADS}/po33-kit (2).zip`);
    expect(Array.from(files.get(`${DOWNLOADS}/po33-kit (2).zip`)!)).toEqual([1, 2, 3]);
  });

  it('writes an empty file when nothing was written', async () => {
    const files = downloads([]);
    expect(await saveFileStream('empty.bin').done()).toBe(`${DOWNLOADS}/empty.bin`);
    expect(files.get(`${DOWNLOADS}/empty.bin`)!.length).toBe(0);
  });
});

describe('savedReceipt', () => {
  const cases: Array<[string | null, string, string]> = [
    ['C:\\Users\\a\\Downloads\\po32-kit.wav', 'po32-kit.wav', 'Saved po32-kit.wav to C:\\Users\\a\\Downloads.'],
    ['/home/a/Downloads/po32-kit.wav', 'po32-kit.wav', 'Saved po32-kit.wav to /home/a/Downloads.'],
    ['', 'po32-kit.wav', 'Saved po32-kit.wav.'],
    [null, 'po32-bounce.wav', 'Saved po32-bounce.wav.'],
    ['po32-kit.wav', 'po32-kit.wav', 'Saved po32-kit.wav.'],
  ];
  it.each(cases)('%j', (path, label, text) => {
    expect(savedReceipt(path, label)).toBe(text);
  });
});
