import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fs, overrideTransport } from '@kestrine/native';
import { nativeAppDataFiles, writeAppDataFile } from './appDataFiles';

// The fs plugin as the page reaches it: each request recorded, `write` answering how
// many bytes it took (`took` decides, by call).
let sent: { command: string; json: unknown; raw: number | null; headers: Record<string, string> }[];
let took: (n: number, call: number) => number;

beforeEach(() => {
  sent = [];
  took = (n) => n;
  overrideTransport({ kind: 'loopback', invokeKey: 'k', ipcBase: '/ipc/', eventsUrl: null, platform: 'linux' });
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const headers = init.headers as Record<string, string>;
    const command = decodeURIComponent(url.slice(5));
    // Bodies arrive as text, bytes or a Blob, as the transport chose to send them.
    const sentBody = new Response(init.body as BodyInit);
    const raw = headers['Content-Type'] === 'application/octet-stream' ? (await sentBody.arrayBuffer()).byteLength : null;
    sent.push({ command, json: raw === null ? JSON.parse(await sentBody.text()) : null, raw, headers });
    const json = (v: unknown) => new Response(JSON.stringify(v), { headers: { 'Content-Type': 'application/json' } });
    if (command === 'plugin:path|resolve_directory') return json('/home/u/.local/share/app');
    if (command === 'plugin:fs|open') return json(41);
    if (command === 'plugin:fs|write') return json(took(raw!, sent.filter((s) => s.command === 'plugin:fs|write').length));
    return json(null);
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  overrideTransport(undefined);
});

describe('nativeAppDataFiles.write', () => {
  it('creates the folder, opens for a truncating write and sends pieces of at most 1 MiB', async () => {
    await nativeAppDataFiles.write('po33-backups/b-1', 'recording.wav', new Uint8Array(2_500_000));
    sent.length = 0;
    // A caller that keeps its bytes unchanged has each piece handed over as a stable body.
    const write = vi.spyOn(fs, 'write');
    expect(await writeAppDataFile('po33-backups/b-1', 'recording.wav', new Uint8Array(2_500_000), { stableBody: true })).toBe(2_500_000);
    expect(write.mock.calls.map((c) => [c[1].length, c[2]])).toEqual([
      [1_048_576, { stableBody: true }], [1_048_576, { stableBody: true }], [402_848, { stableBody: true }],
    ]);
    write.mockRestore();
    const calls = sent.filter((s) => s.command !== 'plugin:path|resolve_directory');
    expect(calls.map((s) => s.command)).toEqual([
      'plugin:fs|mkdir', 'plugin:fs|open', 'plugin:fs|write', 'plugin:fs|write', 'plugin:fs|write', 'plugin:resources|close',
    ]);
    expect(calls[0].json).toEqual({ path: '/home/u/.local/share/app/po33-backups/b-1', options: { recursive: true } });
    expect(calls[1].json).toEqual({
      path: '/home/u/.local/share/app/po33-backups/b-1/recording.wav', options: { write: true, create: true, truncate: true },
    });
    expect(calls.filter((s) => s.raw !== null).map((s) => [s.raw, s.headers.rid])).toEqual([[1_048_576, '41'], [1_048_576, '41'], [402_848, '41']]);
    expect(calls[5].json).toEqual({ rid: 41 });
  });

  it('goes on after a short write and fails when a write takes nothing, closing the file', async () => {
    took = (n, call) => (call === 1 ? 1000 : call === 2 ? n : 0);
    await expect(nativeAppDataFiles.write('po33-backups/b-1', 'raw-body.bin', new Uint8Array(3_000_000)))
      .rejects.toThrow('po33-backups/b-1/raw-body.bin: the write stopped at 1049576 bytes');
    expect(sent.filter((s) => s.command === 'plugin:fs|write').map((s) => s.raw)).toEqual([1_048_576, 1_048_576, 1_048_576]);
    expect(sent.at(-1)!.command).toBe('plugin:resources|close');
  });
});
