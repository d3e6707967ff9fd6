import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { overrideTransport } from '@kestrine/native';
import {
  appLog, captureConsole, cleanOldLogs, configureLogForwarding, forwardedLevel, logCutoff,
  MAX_WRITES_IN_FLIGHT, rotatedLogDate, type LogSink,
} from './appLog';

const flush = () => new Promise((r) => setTimeout(r, 0));

function deferredSink() {
  const writes: Array<{ level: string; message: string; done: () => void; fail: () => void }> = [];
  const sink: LogSink = {
    write: (level, message) => new Promise((resolve, reject) => {
      writes.push({ level, message, done: () => resolve(null), fail: () => reject(new Error('disk full')) });
    }),
  };
  return { sink, writes };
}

describe('forwarding', () => {
  afterEach(() => configureLogForwarding());

  it.each([
    ['error', 'error'], ['warn', 'warn'], ['info', 'info'], ['log', 'debug'], ['verbose', 'debug'],
  ])('level %s goes to %s', (level, expected) => {
    expect(forwardedLevel(level)).toBe(expected);
  });

  it('scrubs before forwarding and forwards nothing outside the shell', async () => {
    const { sink, writes } = deferredSink();
    configureLogForwarding({ loader: async () => sink, inShell: () => false });
    appLog('info', 'App starting');
    await flush();
    expect(writes).toEqual([]);
    configureLogForwarding({ loader: async () => sink, inShell: () => true });
    appLog('warn', 'Upload failed: token expired');
    await flush();
    expect(writes.map((w) => [w.level, w.message])).toEqual([['warn', 'Upload failed: <secret>']]);
  });

  it('drops lines past the in-flight limit until every write has finished', async () => {
    const { sink, writes } = deferredSink();
    configureLogForwarding({ loader: async () => sink, inShell: () => true });
    for (let i = 0; i < MAX_WRITES_IN_FLIGHT + 5; i++) appLog('info', `line ${i}`);
    await flush();
    expect(writes.length).toBe(MAX_WRITES_IN_FLIGHT);
    // Finishing some is not enough: the count resets only when none is left.
    writes.slice(0, 50).forEach((w) => w.done());
    await flush();
    appLog('info', 'still dropped');
    await flush();
    expect(writes.length).toBe(MAX_WRITES_IN_FLIGHT);
    writes.slice(50).forEach((w, i) => (i % 2 ? w.done() : w.fail()));
    await flush();
    appLog('info', 'accepted again');
    await flush();
    expect(writes.at(-1)?.message).toBe('accepted again');
  });

  it('drops every line when the logger cannot be loaded, loading it only once', async () => {
    const loader = vi.fn(async (): Promise<LogSink> => { throw new Error('no log plugin'); });
    configureLogForwarding({ loader, inShell: () => true });
    appLog('error', 'a');
    appLog('error', 'b');
    await flush();
    appLog('error', 'c');
    await flush();
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it('does not forward console lines produced while a line is handed over', async () => {
    const fake = { log: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() } as unknown as Console;
    const messages: string[] = [];
    const sink: LogSink = {
      write: async (_level, message) => {
        messages.push(message);
        fake.warn('logger complains');
      },
    };
    configureLogForwarding({ loader: async () => sink, inShell: () => true });
    captureConsole(fake);
    captureConsole(fake); // a second capture changes nothing
    fake.info('not forwarded');
    fake.error('failed for me@example.com');
    await flush();
    await flush();
    expect(messages).toEqual(['failed for <email>']);
  });
});

describe('log clean-up', () => {
  it.each([
    ['session_2026-12-01_10-20-30.log', '2026-12-01'],
    ['session.log.2026-11-30', '2026-11-30'],
    ['session.log', null],
    ['session_2026-12-01.log', null],
    ['other_2026-12-01_10-20-30.log', null],
  ])('%s is dated %s', (name, date) => {
    expect(rotatedLogDate(name)).toBe(date);
  });

  it.each([
    [7, '2026-12-07'], [0, '2026-12-07'], [-1, '2026-12-07'], [Number.NaN, '2026-12-07'], [Infinity, '2026-12-07'], [1, '2026-12-13'],
  ])('%s days before 2026-12-14T01:00Z', (days, cutoff) => {
    expect(logCutoff(days, Date.parse('2026-12-14T01:00:00Z'))).toBe(cutoff);
  });

  describe('inside the shell', () => {
    const calls: Array<[string, unknown]> = [];
    beforeEach(() => {
      overrideTransport({ kind: 'loopback', invokeKey: 'k', ipcBase: '/ipc/', eventsUrl: '/events', platform: 'linux' });
      vi.stubGlobal('__KESTRINE__', {});
      calls.length = 0;
    });
    afterEach(() => {
      vi.unstubAllGlobals();
      overrideTransport(undefined);
    });

    function nativeReplies(listing: unknown, failRemoveOf = '') {
      vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
        const command = decodeURIComponent(url.slice('/ipc/'.length));
        const args = JSON.parse(String(init.body));
        calls.push([command, args]);
        const ok = (v: unknown) => new Response(JSON.stringify(v), { status: 200, headers: { 'Content-Type': 'application/json' } });
        if (command === 'plugin:path|resolve_directory') return ok('/logs');
        if (command === 'plugin:fs|read_dir') return listing === 'fail' ? new Response('"denied"', { status: 400 }) : ok(listing);
        if (command === 'plugin:fs|remove') {
          return args.path.endsWith(failRemoveOf) && failRemoveOf ? new Response('"busy"', { status: 400 }) : ok(null);
        }
        return new Response('"unknown"', { status: 400 });
      });
    }

    it('deletes rotated files dated before the cutoff and nothing else', async () => {
      const file = (name: string) => ({ name, isFile: true, isDirectory: false, isSymlink: false });
      nativeReplies([
        file('session.log'),
        file('session_2026-12-07_00-00-00.log'), // on the cutoff: kept
        file('session_2026-12-06_23-59-59.log'), // a day earlier: deleted
        file('session.log.2026-11-01'),
        file('notes_2026-01-01.txt'),
        { name: 'session.log.2020-01-01', isFile: false, isDirectory: true, isSymlink: false },
      ], 'session_2026-12-06_23-59-59.log');
      await cleanOldLogs(7, Date.parse('2026-12-14T12:00:00Z'));
      const removed = calls.filter(([c]) => c === 'plugin:fs|remove').map(([, a]) => (a as { path: string }).path);
      expect(removed).toEqual(['/logs/session_2026-12-06_23-59-59.log', '/logs/session.log.2026-11-01']);
    });

    it('ends quietly when the folder cannot be listed', async () => {
      nativeReplies('fail');
      await expect(cleanOldLogs()).resolves.toBeUndefined();
      expect(calls.some(([c]) => c === 'plugin:fs|remove')).toBe(false);
    });
  });
});
