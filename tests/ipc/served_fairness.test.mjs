// One local program cannot keep the page waiting or the process growing: connections that
// trickle a head give way at the connection limit, event streams that are not read are let
// go (and are few at once) while a listener that reads gets every event, and a body must
// keep coming over every window, not on average since it began. Test builds take shorter
// deadlines through KESTRINE_TEST_SERVE_LIMITS; the real ones are a minute.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invoke, launch, rawConnection, startKestrine } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MB = 1024 * 1024;
const rssBytes = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

// Short deadlines, taken by test builds only (which write the key file); a release build
// would wait out the real ones, so these cases need a test build.
const WINDOW = 3;
const shortLimits = { KESTRINE_TEST_SERVE_LIMITS: JSON.stringify({ unreadSeconds: WINDOW, bodyWindowSeconds: WINDOW }) };
async function startShort(t) {
  const dir = await mkdtemp(join(tmpdir(), 'kestrine-ipc-'));
  const k = await launch(dir, shortLimits);
  const stop = k.stop;
  k.stop = async () => {
    await stop();
    await rm(dir, { recursive: true, force: true });
  };
  if (!existsSync(k.keyFile)) {
    await k.stop();
    t.skip('needs a test build');
    return null;
  }
  return k;
}

// An event listener as the page's EventSource is: on a close it comes back with the id of
// the last event it saw, and counts each event once.
function pageListener(k) {
  const got = [];
  let last = null;
  let stopped = false;
  let reconnects = 0;
  let current = null;
  const connect = () => {
    const headers = { 'Kestrine-Invoke-Key': k.key, Accept: 'text/event-stream' };
    if (last !== null) headers['Last-Event-ID'] = last;
    const c = net.connect(k.port, '127.0.0.1', () => {
      c.write(`GET /events HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\n${Object.entries(headers).map(([n, v]) => `${n}: ${v}\r\n`).join('')}\r\n`);
    });
    current = c;
    let buffer = '';
    let events = '';
    let head = true;
    c.setEncoding('latin1');
    c.on('data', (d) => {
      buffer += d;
      if (head) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        buffer = buffer.slice(end + 4);
        head = false;
      }
      // Chunked framing: size line, data, CRLF. Events are cut out of the joined data.
      let text = '';
      for (;;) {
        const nl = buffer.indexOf('\r\n');
        if (nl < 0) break;
        const size = parseInt(buffer.slice(0, nl), 16);
        if (buffer.length < nl + 2 + size + 2) break;
        text += buffer.slice(nl + 2, nl + 2 + size);
        buffer = buffer.slice(nl + 2 + size + 2);
      }
      events += text;
      let end;
      while ((end = events.indexOf('\n\n')) >= 0) {
        const block = events.slice(0, end);
        events = events.slice(end + 2);
        const ev = {};
        for (const line of block.split('\n')) {
          if (line.startsWith('id: ')) ev.id = line.slice(4);
          else if (line.startsWith('event: ')) ev.name = line.slice(7);
          else if (line.startsWith('data: ')) ev.data = line.slice(6);
        }
        if (ev.id !== undefined) last = ev.id;
        if (ev.name) got.push(ev);
      }
    });
    c.on('error', () => {});
    c.on('close', () => {
      if (stopped) return;
      reconnects++;
      setTimeout(connect, 100);
    });
  };
  connect();
  return {
    got,
    reconnects: () => reconnects,
    stop() {
      stopped = true;
      current?.destroy();
    },
  };
}

test('connections trickling a head give way at the limit: honest calls are answered within 5 s', { timeout: 120_000 }, async () => {
  // Under 128 descriptors the program takes 64 connections at once; 80 tricklers reopen
  // each connection as soon as it is dropped.
  const k = await startKestrine({ prefix: ['prlimit', '--nofile=128', '--'] });
  let running = true;
  const trickle = async () => {
    while (running) {
      const s = await rawConnection(k.port).catch(() => null);
      if (!s) {
        await sleep(100);
        continue;
      }
      const text = `GET /studio HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\nX-Slow: ${'a'.repeat(200)}`;
      for (let i = 0; running && !s.closedAt && i < text.length; i++) {
        s.c.write(text[i]);
        await Promise.race([s.closed, sleep(500)]);
      }
      s.c.destroy();
      // A moment before reopening keeps the churn from taking the test machine's cores.
      await sleep(100);
    }
  };
  const tricklers = Array.from({ length: 80 }, trickle);
  try {
    await sleep(3000);
    const waits = [];
    for (let i = 0; i < 4; i++) {
      const t = Date.now();
      const r = await Promise.race([invoke(k, 'plugin:app|version'), sleep(20_000).then(() => ({ status: 'no answer in 20 s' }))]);
      waits.push(Date.now() - t);
      assert.equal(r.status, 200, `call ${i}`);
      await sleep(2000);
    }
    assert.ok(waits.every((ms) => ms <= 5000), `waits ${waits.join(', ')} ms`);
  } finally {
    running = false;
    await Promise.all(tricklers);
    await k.stop();
  }
});

test('event streams: unread ones are let go, few are kept at once, and a listener that reads gets every event', { timeout: 90_000 }, async (t) => {
  const k = await startShort(t);
  if (!k) return;
  try {
    const pid = k.child.pid;
    const listener = pageListener(k);
    await sleep(300);
    const base = rssBytes(pid);
    // Streams that never read: their socket is paused, so the kernel's buffers fill.
    const stuck = await Promise.all(
      Array.from({ length: 12 }, async () => {
        const s = await rawConnection(k.port);
        s.c.write(`GET /events HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\nKestrine-Invoke-Key: ${k.key}\r\n\r\n`);
        s.c.pause();
        return s;
      }),
    );
    // 64 KB events as fast as the program takes them, for 6 s.
    const payload = 'x'.repeat(64 * 1024);
    let peak = base;
    let sent = 0;
    const end = Date.now() + 6000;
    while (Date.now() < end) {
      await Promise.all(Array.from({ length: 4 }, (_, i) => invoke(k, 'plugin:kestrine-test|emit', { name: 'load', payload: `${sent + i}:${payload}` })));
      sent += 4;
      peak = Math.max(peak, rssBytes(pid));
    }
    await sleep((WINDOW + 2) * 1000);
    peak = Math.max(peak, rssBytes(pid));
    // A paused socket does not see its close: read what was kept for it, then its end.
    for (const s of stuck) s.c.resume();
    await Promise.race([Promise.all(stuck.map((s) => s.closed)), sleep(3000)]);
    const open = stuck.filter((s) => !s.closedAt).length;
    assert.equal(open, 0, `${open} of 12 unread streams still open ${WINDOW + 2} s after the last event`);
    const grown = (peak - base) / MB;
    assert.ok(grown < 100, `grew by ${grown.toFixed(0)} MB for ${sent} events of 64 KB`);
    // Every event reached the listener once, in order, across its reconnects.
    const want = Array.from({ length: sent }, (_, i) => i);
    const seen = listener.got.filter((e) => e.name === 'load').map((e) => Number(JSON.parse(e.data).split(':')[0]));
    assert.equal(seen.length, sent, `received ${seen.length} of ${sent} events (${listener.reconnects()} reconnects)`);
    assert.deepEqual(seen, want);
    listener.stop();
    for (const s of stuck) s.c.destroy();

    // Streams that are read but never end: past a few, the oldest is closed.
    const many = [];
    for (let i = 0; i < 40; i++) {
      const s = await rawConnection(k.port);
      s.c.write(`GET /events HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\nKestrine-Invoke-Key: ${k.key}\r\n\r\n`);
      many.push(s);
      await sleep(20);
    }
    await sleep(500);
    const closed = many.map((s) => Boolean(s.closedAt));
    assert.ok(closed[0] && !closed[39], `closed: ${closed.map(Number).join('')}`);
    assert.ok(closed.filter((c) => !c).length <= 16, `${closed.filter((c) => !c).length} of 40 streams open`);
    for (const s of many) s.c.destroy();
    assert.equal((await invoke(k, 'plugin:app|version')).status, 200);
  } finally {
    await k.stop();
  }
});

test('a body must bring 1 KiB in every window once it is a window old, not on average', { timeout: 60_000 }, async (t) => {
  const k = await startShort(t);
  if (!k) return;
  try {
    const head = (length) =>
      `POST /ipc/plugin%3Akestrine-test%7Cecho HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\nKestrine-Invoke-Key: ${k.key}\r\n` +
      `Content-Type: application/octet-stream\r\nContent-Length: ${length}\r\n\r\n`;
    const cases = [
      // label, bytes at once, then a piece every second, total length, closed?
      ['20 MB at once, then a byte a second', 20 * MB, 1, 20 * MB + 100, true],
      ['1 KiB a second', 0, 1024, 8 * 1024, false],
    ];
    const runs = await Promise.all(
      cases.map(async ([label, burst, piece, length, closes]) => {
        const s = await rawConnection(k.port);
        const first = Date.now();
        s.c.write(head(length));
        let sent = 0;
        if (burst) {
          await new Promise((r) => s.c.write(Buffer.alloc(burst, 0x61), r));
          sent = burst;
        }
        while (sent < length && !s.closedAt && Date.now() - first < 4 * WINDOW * 1000) {
          await Promise.race([s.closed, sleep(1000)]);
          if (s.closedAt) break;
          const n = Math.min(piece, length - sent);
          s.c.write(Buffer.alloc(n, 0x62));
          sent += n;
        }
        await Promise.race([s.closed, sleep(2000)]);
        s.c.destroy();
        return { label, closes, s, first, sent, length };
      }),
    );
    for (const { label, closes, s, first, sent, length } of runs) {
      const after = s.closedAt ? `closed after ${((s.closedAt - first) / 1000).toFixed(1)} s` : 'still open';
      if (closes) {
        assert.ok(s.closedAt && s.closedAt - first <= (2 * WINDOW + 2) * 1000, `${label}: ${after}`);
      } else {
        assert.equal(sent, length, `${label}: ${after} with ${sent} of ${length} bytes sent`);
        assert.match(s.got.toString('latin1'), /^HTTP\/1\.1 200 /, `${label}: ${after}`);
      }
    }
  } finally {
    await k.stop();
  }
});
