import { afterEach, describe, expect, it, vi } from 'vitest';
import { InvokeError } from '@kestrine/native';
import {
  LibraryError, invalidMemberPaths, isLibraryError, memberPathProblem, openLibrary, openNativeLibrary,
  resetOpenLibrary, toLibraryError, transferLimiter, type LibraryEvent,
} from './index';

type Call = { command: string; args: unknown };

/** A fake shell: records calls and answers from a function of the command. */
function fakeInvoke(answer: (command: string, args: any) => unknown = () => null) {
  const calls: Call[] = [];
  const invoke = vi.fn(async (command: string, args?: unknown) => {
    calls.push({ command: command.replace('plugin:fenwright-library|', ''), args });
    const out = answer(command.replace('plugin:fenwright-library|', ''), args);
    if (out instanceof Error) throw out;
    return out;
  });
  return { calls, invoke };
}

describe('toLibraryError', () => {
  it.each([
    ['a plain text', 'invalid args `x` for command `y`: missing', 'unknown', 'invalid args `x` for command `y`: missing'],
    ['an unknown code without message', { code: 'weird' }, 'unknown', 'weird'],
    ['a known code', { code: 'held', message: 'recycle entry 1 is held' }, 'held', 'recycle entry 1 is held'],
    ['an Error', new Error('boom'), 'unknown', 'boom'],
    ['a number', 42, 'unknown', '42'],
    ['the plugin\'s value through the transport',
      new InvokeError('c', 'command', 'x', 400, { code: 'not-found', message: 'not found: op 1' }), 'not-found', 'not found: op 1'],
    ['a refused argument through the transport',
      new InvokeError('c', 'command', 'command c missing required key id', 400, 'command c missing required key id'),
      'unknown', 'command c missing required key id'],
    ['a transport failure', new InvokeError('c', 'network', 'c: the native side did not answer (x)'), 'unknown', 'c: the native side did not answer (x)'],
  ])('%s', (_, thrown, code, message) => {
    const e = toLibraryError(thrown);
    expect(e).toBeInstanceOf(LibraryError);
    expect(e.toJSON()).toEqual({ code, message });
    expect(e.name).toBe('LibraryError');
  });

  it('keeps a LibraryError and tests codes', () => {
    const e = new LibraryError('busy', 'x');
    expect(toLibraryError(e)).toBe(e);
    expect(isLibraryError(e)).toBe(true);
    expect(isLibraryError(e, 'busy')).toBe(true);
    expect(isLibraryError(e, 'held')).toBe(false);
    expect(isLibraryError(new Error('x'))).toBe(false);
  });
});

describe('member paths', () => {
  it.each([
    ['', 'empty'],
    [undefined, 'empty'],
    ['/x', 'must be relative with forward slashes'],
    ['a\\b', 'must be relative with forward slashes'],
    ['c:x', 'must be relative with forward slashes'],
    ['a\tb', 'control character'],
    ['a//b', 'empty, `.` or `..` segment'],
    ['./a', 'empty, `.` or `..` segment'],
    ['a/..', 'empty, `.` or `..` segment'],
    ['a /b', 'a segment ends with a space or a full stop'],
    ['a./b', 'a segment ends with a space or a full stop'],
    ['sounds/kick.wav', undefined],
  ])('%j → %s', (path, problem) => {
    expect(memberPathProblem(path)).toBe(problem);
  });

  it('walks lists and objects but not metadata or detail', () => {
    const reply = {
      asset: { members: [{ path: '/x' }, { path: 'ok.wav' }], metadata: { members: [{ path: '/y' }] } },
      list: [{ item: { members: [{}] } }],
      op: { detail: { members: [{ path: '/z' }] } },
    };
    expect(invalidMemberPaths(reply)).toEqual(['$.asset.members[0].path=/x', '$.list[0].item.members[0].path=undefined']);
  });
});

describe('commands and events', () => {
  const entry = { id: 'e1', type: 'app-item', item: { members: [{ path: 'record.json' }] } };

  it.each<[string, (c: ReturnType<typeof openNativeLibrary>) => Promise<unknown>, unknown, string, unknown, LibraryEvent[]]>([
    ['recycleRestore', (c) => c.recycleRestore('e1'), { asset: { id: 'a1', members: [] } }, 'recycle_restore', { entryId: 'e1' },
      [{ type: 'assets-changed', assetIds: ['a1'] }, { type: 'recycle-changed' }, { type: 'journal-changed', opIds: [] }]],
    ['recycleDelete with nothing deleted', (c) => c.recycleDelete('e1'), { deleted: [] }, 'recycle_delete', { entryId: 'e1' },
      [{ type: 'recycle-changed' }]],
    ['recycleEmpty', (c) => c.recycleEmpty(['e1']), { deleted: ['e1'] }, 'recycle_empty', { entryIds: ['e1'] },
      [{ type: 'recycle-changed' }, { type: 'journal-changed', opIds: [] }]],
    ['purgeExpired with nothing purged', (c) => c.purgeExpired(), { purged: [] }, 'purge_expired', undefined, []],
    ['purgeExpired', (c) => c.purgeExpired(), { purged: ['e1'] }, 'purge_expired', undefined, [{ type: 'recycle-changed' }]],
    ['recyclePin', (c) => c.recyclePin('e1', true), entry, 'recycle_pin', { entryId: 'e1', pinned: true }, [{ type: 'recycle-changed' }]],
    ['recycleBeginAppRestore', (c) => c.recycleBeginAppRestore('e1'), { id: 'op1' }, 'recycle_begin_app_restore', { entryId: 'e1' },
      [{ type: 'journal-changed', opIds: ['op1'] }]],
    ['recycleFinishAppRestore', (c) => c.recycleFinishAppRestore('e1', 'op1'), null, 'recycle_finish_app_restore', { entryId: 'e1', opId: 'op1' },
      [{ type: 'recycle-changed' }, { type: 'journal-changed', opIds: ['op1'] }]],
    ['recycleImportLegacy none imported', (c) => c.recycleImportLegacy([{}]), [{ outcome: 'skipped' }], 'recycle_import_legacy', { entries: [{}] }, []],
    ['journalList', (c) => c.journalList(), [], 'journal_list', { unsettledOnly: false }, []],
    ['deleteAsset', (c) => c.deleteAsset('a1'), entry, 'delete_asset', { id: 'a1' },
      [{ type: 'assets-changed', assetIds: ['a1'] }, { type: 'recycle-changed' }, { type: 'journal-changed', opIds: [] }]],
  ])('%s', async (_, call, reply, command, args, events) => {
    const { calls, invoke } = fakeInvoke(() => reply);
    const client = openNativeLibrary({ invoke });
    const seen: LibraryEvent[] = [];
    client.subscribe((e) => seen.push(e));
    await call(client);
    expect(calls).toEqual([{ command, args }]);
    expect(seen).toEqual(events);
  });

  it('refuses a reply with a bad member path and emits nothing', async () => {
    const { invoke } = fakeInvoke(() => ({ asset: { id: 'a', members: [{ path: '/x' }] } }));
    const client = openNativeLibrary({ invoke });
    const seen: unknown[] = [];
    client.subscribe((e) => seen.push(e));
    await expect(client.recycleRestore('e1')).rejects.toMatchObject({
      code: 'invalid-path', message: 'recycle_restore returned invalid member paths: $.asset.members[0].path=/x',
    });
    expect(seen).toEqual([]);
  });

  it('a throwing listener is logged and the others still run', async () => {
    const { invoke } = fakeInvoke(() => entry);
    const client = openNativeLibrary({ invoke });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    client.subscribe(() => { throw new Error('listener'); });
    const off = client.subscribe((e) => seen.push(e));
    await client.recyclePin('e1', false);
    expect(seen).toHaveLength(1);
    expect(error).toHaveBeenCalledWith('library event listener failed', expect.any(Error));
    off();
    await client.recyclePin('e1', false);
    expect(seen).toHaveLength(1);
    error.mockRestore();
  });
});

describe('byte transfers', () => {
  it('stageBytes sends the raw body, unchanged, as a stable body; refuses one byte over the limit before sending', async () => {
    const { calls, invoke } = fakeInvoke(() => ({ id: 's', hash: 'h', bytes: 3 }));
    const client = openNativeLibrary({ invoke });
    // A view into a larger buffer: the very same view goes out, not a copy or an encoding.
    const whole = new Uint8Array([9, 1, 2, 3, 9]);
    const bytes = whole.subarray(1, 4);
    await client.stageBytes(bytes);
    expect(calls[0]).toEqual({ command: 'stage_bytes', args: bytes });
    expect(calls[0].args).toBe(bytes);
    expect([...whole]).toEqual([9, 1, 2, 3, 9]);
    // The shell may then read the bytes after the call returns, off the page's thread.
    expect(invoke).toHaveBeenCalledWith('plugin:fenwright-library|stage_bytes', bytes, { stableBody: true });
    // A view claiming 512 MiB + 1 without allocating it.
    const huge = { length: 536_870_913 } as Uint8Array;
    await expect(client.stageBytes(huge)).rejects.toMatchObject({
      code: 'too-large', message: '536870913 bytes is over the 536870912 byte upload limit',
    });
    expect(calls).toHaveLength(1);
  });

  it('pieces: offsets, the last short piece, and an empty upload', async () => {
    const { calls, invoke } = fakeInvoke((command) => (command === 'stage_begin' ? 'u1' : command === 'stage_finish' ? { id: 'u1' } : null));
    const client = openNativeLibrary({ invoke, binaryTransport: 'pieces' });
    await client.stageBytes(new Uint8Array(2_097_153).fill(7));
    const appends = calls.filter((c) => c.command === 'stage_append').map((c) => c.args as { offset: number; chunk: string });
    expect(appends.map((a) => a.offset)).toEqual([0, 1_048_576, 2_097_152]);
    expect(appends[2].chunk).toBe('Bw==');
    calls.length = 0;
    await client.stageBytes(new Uint8Array(0));
    expect(calls.map((c) => c.command)).toEqual(['stage_begin', 'stage_finish']);
  });

  it.each([
    ['all answered', -1, ['built 0', 'sent 0', 'built 1048576', 'answered 0', 'sent 1048576', 'built 2097152',
      'answered 1048576', 'sent 2097152', 'answered 2097152', 'sent stage_finish']],
    ['the second refused', 1_048_576, ['built 0', 'sent 0', 'built 1048576', 'answered 0', 'sent 1048576', 'built 2097152',
      'refused 1048576', 'sent stage_abort']],
  ])('pieces go one at a time, each encoded while the one before is on its way (%s)', async (_n, refuse, expected) => {
    const log: string[] = [];
    const invoke = vi.fn(async (command: string, args?: any, options?: { after?: Promise<unknown> }) => {
      const name = command.replace('plugin:fenwright-library|', '');
      if (name === 'stage_append') log.push(`built ${args.offset}`);
      if (options?.after) await options.after;
      log.push(name === 'stage_append' ? `sent ${args.offset}` : `sent ${name}`);
      await new Promise((resolve) => setTimeout(resolve, 1));
      if (name === 'stage_begin') return 'u1';
      if (name === 'stage_finish') return { id: 'u1' };
      if (name !== 'stage_append') return null;
      if (args.offset === refuse) {
        log.push(`refused ${args.offset}`);
        throw new InvokeError(command, 'command', 'io: disk full', 400, { code: 'io', message: 'io: disk full' });
      }
      log.push(`answered ${args.offset}`);
      return args.offset + 1;
    });
    const client = openNativeLibrary({ invoke, binaryTransport: 'pieces' });
    const staged = client.stageBytes(new Uint8Array(2_097_153));
    if (refuse < 0) await expect(staged).resolves.toEqual({ id: 'u1' });
    else await expect(staged).rejects.toMatchObject({ code: 'io', message: 'io: disk full' });
    expect(log.filter((l) => l !== 'sent stage_begin')).toEqual(expected);
  });

  it('a failed piece aborts the upload and throws the step\'s error', async () => {
    const { calls, invoke } = fakeInvoke((command) => {
      if (command === 'stage_begin') return 'u1';
      if (command === 'stage_append') return { code: 'io', message: 'io: disk full' } as unknown;
      if (command === 'stage_abort') return new Error('abort failed too');
      return null;
    });
    const failing = vi.fn(async (command: string, args?: unknown) => {
      const out = await invoke(command, args);
      if (command.endsWith('stage_append')) throw out;
      return out;
    });
    const client = openNativeLibrary({ invoke: failing, binaryTransport: 'pieces' });
    await expect(client.stageBytes(new Uint8Array(5))).rejects.toMatchObject({ code: 'io', message: 'io: disk full' });
    expect(calls.map((c) => c.command)).toEqual(['stage_begin', 'stage_append', 'stage_abort']);
  });

  it('readObject: raw bytes, a number list, refusal of anything else', async () => {
    const answers: unknown[] = [new Uint8Array([1, 2]).buffer, [3, 4], { not: 'bytes' }];
    const { invoke } = fakeInvoke(() => answers.shift());
    const client = openNativeLibrary({ invoke });
    expect([...await client.readObject('sha256:x')]).toEqual([1, 2]);
    expect([...await client.readObject('sha256:x')]).toEqual([3, 4]);
    await expect(client.readObject('sha256:x')).rejects.toMatchObject({
      code: 'unknown', message: 'read_object returned something that is not bytes',
    });
  });

  it('readObject in pieces reassembles and reports an early end', async () => {
    const content = new Uint8Array(1_048_576 + 10).map((_, i) => i & 255);
    const piece = (offset: number) => ({ data: Buffer.from(content.subarray(offset, offset + 1_048_576)).toString('base64'), total: content.length });
    const { calls, invoke } = fakeInvoke((_, args) => piece(args.offset));
    const client = openNativeLibrary({ invoke, binaryTransport: 'pieces' });
    // Buffer equality: a deep comparison of a megabyte element by element takes seconds.
    expect(Buffer.from(await client.readObject('sha256:x')).equals(Buffer.from(content))).toBe(true);
    expect(calls.map((c) => (c.args as { offset: number }).offset)).toEqual([0, 1_048_576]);

    const short = fakeInvoke((_, args) => (args.offset === 0 ? { data: 'AAAA', total: 10 } : { data: '', total: 10 }));
    await expect(openNativeLibrary({ invoke: short.invoke, binaryTransport: 'pieces' }).readObject('sha256:x'))
      .rejects.toMatchObject({ code: 'corrupt', message: 'object sha256:x ended at 3 of 10 bytes' });
  });

  it('the limiter runs two at once and serves waiters in order', async () => {
    const limiter = transferLimiter(2);
    const started: number[] = [];
    const gates: Array<() => void> = [];
    const job = (n: number) => limiter.run(() => new Promise<void>((resolve) => { started.push(n); gates[n] = resolve; }));
    const all = [1, 2, 3, 4].map(job);
    await Promise.resolve();
    expect(started).toEqual([1, 2]);
    gates[2]();
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual([1, 2, 3]);
    gates[1]();
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual([1, 2, 3, 4]);
    gates[3](); gates[4]();
    await Promise.all(all);
  });
});

describe('openLibrary', () => {
  afterEach(() => {
    delete (globalThis as { __KESTRINE__?: unknown }).__KESTRINE__;
    resetOpenLibrary();
    vi.unstubAllGlobals();
  });

  it('fails outside the shell and tries again on the next call', async () => {
    await expect(openLibrary()).rejects.toThrow('The Recycle Bin needs the desktop or mobile app.');
    const kinds: unknown[] = [];
    (globalThis as { __KESTRINE__?: unknown }).__KESTRINE__ = { transport: 'loopback', invokeKey: 'k' };
    vi.stubGlobal('fetch', vi.fn(async (_url: string, init: RequestInit) => {
      kinds.push(JSON.parse(String(init.body)));
      return new Response('null', { status: 200, headers: { 'Content-Type': 'application/json' } });
    }));
    const [a, b] = [openLibrary(), openLibrary()];
    expect(a).toBe(b);
    await a;
    expect(kinds).toEqual([{ kinds: [
      { id: 'po32.kit', label: 'Kit' }, { id: 'po32.sound', label: 'Sound' }, { id: 'po32.pattern', label: 'Pattern' },
      { id: 'po32.backup', label: 'Backup' }, { id: 'po33.backup', label: 'PO-33 Backup' }, { id: 'po33.sound', label: 'PO-33 Sound' },
    ] }]);
  });
});
