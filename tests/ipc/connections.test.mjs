// The transport's connections: each one a client closes is closed and forgotten at once,
// so a long session under a low descriptor limit keeps answering; and what a client sends
// that no reader should take (an over-long request line, a NUL in JSON) is answered 4xx.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import net from 'node:net';
import { invoke, startKestrine, withKestrine } from './harness.mjs';

const fdCount = (pid) => readdirSync(`/proc/${pid}/fd`).length;

// Sockets of the program's port still waiting for the program to close them (CLOSE-WAIT,
// state 08 in the kernel's table).
function closeWaits(port) {
  const local = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length > 3 && f[1].endsWith(local) && f[3] === '08').length;
}

// Waits until `check` holds; the test's own time-out bounds it.
async function until(check) {
  while (!check()) await new Promise((r) => setTimeout(r, 20));
}

// One raw HTTP/1.1 exchange on a new connection, which the client closes once the answer
// is in (or, with `after`, lets `after` decide). Resolves with the status and the body.
function exchange(port, request, { after = (c) => c.destroy() } = {}) {
  return new Promise((resolve, reject) => {
    const c = net.connect(port, '127.0.0.1', () => c.write(request));
    let got = Buffer.alloc(0);
    c.on('data', (d) => {
      got = Buffer.concat([got, d]);
      const head = got.indexOf('\r\n\r\n');
      if (head < 0) return;
      const text = got.subarray(0, head).toString();
      const length = Number(/\r\ncontent-length: (\d+)/i.exec(text)?.[1] ?? 0);
      if (got.length < head + 4 + length) return;
      after(c);
      resolve({ status: Number(text.slice(9, 12)), body: got.subarray(head + 4, head + 4 + length).toString() });
    });
    c.on('error', reject);
    c.on('close', () => reject(new Error(`closed before an answer: ${JSON.stringify(got.toString().slice(0, 80))}`)));
  });
}

// A program that keeps the sockets runs out of descriptors and stops answering: the
// time-out turns that hang into a failure.
test('10,000 kept-alive connections that the client closes leave no descriptor behind, under a limit of 256', { timeout: 300_000 }, async () => {
  const k = await startKestrine({ prefix: ['prlimit', '--nofile=256', '--'] });
  try {
    const pid = k.child.pid;
    assert.match(readFileSync(`/proc/${pid}/limits`, 'utf8'), /^Max open files\s+256\s/m);
    const start = fdCount(pid);
    const host = `Host: 127.0.0.1:${k.port}\r\n`;
    const version = 'plugin%3Aapp%7Cversion';
    // The page's kinds of request, with `Connection: keep-alive` or without the header.
    const requests = [
      `POST /ipc/${version} HTTP/1.1\r\n${host}Kestrine-Invoke-Key: ${k.key}\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}`,
      `POST /ipc/${version} HTTP/1.1\r\n${host}Connection: keep-alive\r\nKestrine-Invoke-Key: ${k.key}\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}`,
      `GET /studio HTTP/1.1\r\n${host}Connection: keep-alive\r\n\r\n`,
      `GET /ipc/${version} HTTP/1.1\r\n${host}\r\n`,
    ];
    const total = 10000;
    let next = 0;
    const statuses = new Map();
    const worker = async () => {
      while (next < total) {
        const i = next++;
        const { status } = await exchange(k.port, requests[i % requests.length]);
        statuses.set(status, (statuses.get(status) ?? 0) + 1);
      }
    };
    await Promise.all(Array.from({ length: 32 }, worker));
    assert.deepEqual(Object.fromEntries([...statuses].sort()), { 200: 5000, 401: 2500, 405: 2500 });
    await until(() => fdCount(pid) === start && closeWaits(k.port) === 0);
    const r = await invoke(k, 'plugin:app|version');
    assert.equal(r.status, 200);
    assert.equal(r.json, '1.4.2');
  } finally {
    await k.stop();
  }
});

test('a connection kept between requests serves each of them, and is let go when the client closes it', { timeout: 120_000 }, async () => {
  await withKestrine(async (k) => {
    const pid = k.child.pid;
    const start = fdCount(pid);
    const c = net.connect(k.port, '127.0.0.1');
    await new Promise((r) => c.on('connect', r));
    let got = '';
    c.on('data', (d) => (got += d));
    const body = '{}';
    for (let i = 1; i <= 3; ++i) {
      c.write(`POST /ipc/plugin%3Aapp%7Cversion HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\nKestrine-Invoke-Key: ${k.key}\r\n` +
        `Content-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`);
      await until(() => got.split('"1.4.2"').length - 1 === i);
    }
    assert.equal(got.match(/HTTP\/1\.1 200 /g).length, 3);
    c.destroy();
    await until(() => fdCount(pid) === start && closeWaits(k.port) === 0);
  });
});

test('event streams whose clients left, and their connections, are let go', { timeout: 120_000 }, async () => {
  await withKestrine(async (k) => {
    const pid = k.child.pid;
    const start = fdCount(pid);
    const request = `GET /events HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\nKestrine-Invoke-Key: ${k.key}\r\n\r\n`;
    // Fewer than the streams the server keeps open at once, so none is closed to make room.
    const streams = await Promise.all(
      Array.from({ length: 12 }, () => new Promise((resolve, reject) => {
        const c = net.connect(k.port, '127.0.0.1', () => c.write(request));
        let got = '';
        c.on('data', (d) => {
          got += d;
          if (got.includes(': connected')) resolve(c);
        });
        c.on('error', reject);
      })),
    );
    assert.ok(fdCount(pid) >= start + 12);
    for (const c of streams) c.destroy();
    await until(() => fdCount(pid) === start && closeWaits(k.port) === 0);
    // Events still reach a stream opened afterwards.
    const r = await invoke(k, 'plugin:kestrine-test|emit', { name: 'after', payload: 1 });
    assert.equal(r.status, 200);
  });
});

test('an over-long command name is answered 414 and a JSON body with a NUL byte 400, like other bad requests', async () => {
  await withKestrine(async (k) => {
    const post = (path, body, type = 'application/json') =>
      `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\nKestrine-Invoke-Key: ${k.key}\r\n` +
      `Content-Type: ${type}\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`;
    const echo = '/ipc/plugin%3Akestrine-test%7Cecho';
    const notFound = (name) => JSON.stringify(`Command ${name} not found`);
    const badJson = JSON.stringify('invalid JSON arguments for command `plugin:kestrine-test|echo`');
    const cases = [
      ['a long name that names nothing', post(`/ipc/${'a'.repeat(1000)}`, '{}'), 400, notFound('a'.repeat(1000))],
      ['a 100,000-character name', post(`/ipc/${'a'.repeat(100000)}`, '{}'), 414, 'request line too long'],
      ['a 100,000-character name, percent-encoded', post(`/ipc/${'%C3%A9'.repeat(20000)}`, '{}'), 414, 'request line too long'],
      ['a 100,000-character page path', `GET /${'s'.repeat(100000)} HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\n\r\n`, 414,
        'request line too long'],
      ['JSON with trailing bytes', post(echo, '{"v":1}garbage'), 400, badJson],
      ['JSON, a NUL byte and trailing bytes', post(echo, '{"v":1}\0garbage'), 400, badJson],
      ['JSON and a NUL byte', post(echo, '{"v":1}\0'), 400, badJson],
      ['a NUL byte inside a string', post(echo, '{"v":"a\0b"}'), 400, badJson],
      ['the same as a raw body', post(echo, '{"v":1}\0garbage', 'application/octet-stream'), 200, '{"v":1}\0garbage'],
    ];
    for (const [label, request, status, body] of cases) {
      const r = await exchange(k.port, request, { after: () => {} });
      assert.equal(r.status, status, label);
      assert.equal(r.body, body, label);
    }
    assert.equal((await invoke(k, 'plugin:app|version')).status, 200);
  });
});
