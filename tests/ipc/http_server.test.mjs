// The transport's HTTP/1.1 handling as clients really use it: requests pipelined on one
// connection, requests that stop half-way, headers past the limit, and more connections
// than the process has descriptors. The cases run side by side: the stalled connections
// wait out the 60-second time-out while the others are tried.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { invoke, startKestrine, withKestrine, rawConnection } from './harness.mjs';

const fdCount = (pid) => readdirSync(`/proc/${pid}/fd`).length;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `check` holds or `ms` have passed; says whether it held.
async function waitFor(check, ms) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) return false;
    await sleep(20);
  }
  return true;
}

// The whole responses in what arrived, in order: status, lower-case headers and body (every
// answer here carries a Content-Length).
function responses(buf) {
  const out = [];
  for (let at = 0; ; ) {
    const end = buf.indexOf('\r\n\r\n', at);
    if (end < 0) return out;
    const [first, ...lines] = buf.subarray(at, end).toString('latin1').split('\r\n');
    const headers = Object.fromEntries(lines.map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]));
    const length = Number(headers['content-length'] ?? 0);
    if (buf.length < end + 4 + length) return out;
    out.push({ status: Number(first.slice(9, 12)), headers, body: buf.subarray(end + 4, end + 4 + length).toString() });
    at = end + 4 + length;
  }
}

// CPU time the process has used, in seconds (user + system).
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / Number(execFileSync('getconf', ['CLK_TCK']));
}

describe('the served transport over raw connections', { concurrency: true }, () => {
  test('requests pipelined in one write are each answered, in order', async () => {
    await withKestrine(async (k) => {
      const host = `Host: 127.0.0.1:${k.port}\r\n`;
      const post = (body) =>
        `POST /ipc/plugin%3Akestrine-test%7Cecho HTTP/1.1\r\n${host}Kestrine-Invoke-Key: ${k.key}\r\n` +
        `Content-Type: application/octet-stream\r\nContent-Length: ${body.length}\r\n\r\n${body}`;
      const page = await fetch(k.launchUrl);
      const cookie = page.headers.get('set-cookie').split(';')[0];
      await page.arrayBuffer();
      const get = (path, extra = '') => `GET ${path} HTTP/1.1\r\n${host}Cookie: ${cookie}\r\n${extra}\r\n`;
      const cases = [
        ['two POSTs', [post('first'), post('second')], [[200, 'first'], [200, 'second']]],
        [
          'three GETs',
          [get('/studio'), get('/__kestrine/bootstrap.js'), get('/ipc/plugin%3Aapp%7Cversion', `Kestrine-Invoke-Key: ${k.key}\r\n`)],
          [[200, /^<!doctype html>/i], [200, /^window\.__KESTRINE__ = /], [405, /./]],
        ],
      ];
      for (const [label, requests, want] of cases) {
        const s = await rawConnection(k.port);
        s.c.write(requests.join(''));
        await waitFor(() => responses(s.got).length >= want.length, 5000);
        await sleep(200); // nothing more comes
        const got = responses(s.got);
        assert.equal(got.length, want.length, `${label}: ${s.got.toString().slice(0, 300)}`);
        want.forEach(([status, body], i) => {
          assert.equal(got[i].status, status, `${label}, answer ${i + 1}`);
          if (typeof body === 'string') assert.equal(got[i].body, body, `${label}, answer ${i + 1}`);
          else assert.match(got[i].body, body, `${label}, answer ${i + 1}`);
        });
        s.c.destroy();
      }
    });
  });

  test('connections stalled inside a request are closed 60 s after their last byte, and their descriptors let go', { timeout: 150_000 }, async () => {
    await withKestrine(async (k) => {
      const pid = k.child.pid;
      const start = fdCount(pid);
      const host = `Host: 127.0.0.1:${k.port}\r\n`;
      const head = (length) =>
        `POST /ipc/plugin%3Akestrine-test%7Cecho HTTP/1.1\r\n${host}Kestrine-Invoke-Key: ${k.key}\r\n` +
        `Content-Type: application/json\r\nContent-Length: ${length}\r\n\r\n`;
      // Each case: what is sent, with a pause (ms) between parts.
      const cases = [
        ['inside the request line', ['GET /stud']],
        ['inside the headers', [`GET /studio HTTP/1.1\r\n${host}Accept: text/`]],
        ['inside the headers, after the key', [`POST /ipc/plugin%3Aapp%7Cversion HTTP/1.1\r\n${host}Kestrine-Invoke-Key: ${k.key}\r\n`]],
        ['inside the body', [`${head(100)}{"v":`]],
        ['inside the body, its last part 10 s later', [`${head(100)}{"v":`, 10_000, '[1,']],
      ];
      const stalled = Promise.all(
        cases.map(async ([label, parts]) => {
          const s = await rawConnection(k.port);
          let last = 0;
          for (const part of parts) {
            if (typeof part === 'number') await sleep(part);
            else {
              s.c.write(part);
              last = Date.now();
            }
          }
          await Promise.race([s.closed, sleep(last + 66_000 - Date.now())]);
          return { label, s, last };
        }),
      );
      // Meanwhile whole requests are answered as usual.
      await sleep(1000);
      assert.equal((await invoke(k, 'plugin:app|version')).status, 200);
      const runs = await stalled;
      for (const { label, s, last } of runs) {
        assert.ok(s.closedAt, `${label}: still open ${Math.round((Date.now() - last) / 1000)} s after its last byte`);
        const after = s.closedAt - last;
        assert.ok(after >= 55_000 && after <= 63_000, `${label}: closed ${after} ms after its last byte`);
      }
      assert.ok(await waitFor(() => fdCount(pid) === start, 5000), `descriptors: ${fdCount(pid)}, at the start ${start}`);
    });
  });

  test('a request whose headers run to 100 kB is answered 431 and closed at once', async () => {
    await withKestrine(async (k) => {
      const host = `Host: 127.0.0.1:${k.port}\r\n`;
      const cases = [
        ['one 100 kB field', `X-Filler: ${'a'.repeat(100_000)}\r\n`],
        ['2,000 fields of 50 bytes', Array.from({ length: 2000 }, (_, i) => `X-F${String(i).padStart(4, '0')}: ${'b'.repeat(41)}\r\n`).join('')],
      ];
      for (const [label, fields] of cases) {
        for (const line of ['GET /studio HTTP/1.1', `POST /ipc/plugin%3Aapp%7Cversion HTTP/1.1\r\nKestrine-Invoke-Key: ${k.key}`]) {
          const s = await rawConnection(k.port);
          const sent = Date.now();
          s.c.write(`${line}\r\n${host}${fields}\r\n`);
          await Promise.race([s.closed, sleep(1500)]);
          assert.ok(s.closedAt && s.closedAt - sent <= 1000, `${label}, ${line.slice(0, 4)}: closed within 1 s`);
          const [r] = responses(s.got);
          assert.equal(r?.status, 431, `${label}, ${line.slice(0, 4)}: ${s.got.toString().slice(0, 100)}`);
        }
      }
      assert.equal((await invoke(k, 'plugin:app|version')).status, 200);
    });
  });

  test('at the descriptor limit it waits quietly instead of spinning, and answers again once the connections close', { timeout: 60_000 }, async () => {
    const k = await startKestrine({ prefix: ['prlimit', '--nofile=128', '--'] });
    try {
      const pid = k.child.pid;
      assert.match(readFileSync(`/proc/${pid}/limits`, 'utf8'), /^Max open files\s+128\s/m);
      // All at once, as a page's burst would come: past the limit they wait to be accepted.
      const held = await Promise.all(Array.from({ length: 200 }, () => rawConnection(k.port)));
      await sleep(500);
      const cpu = cpuSeconds(pid);
      const errors = k.stderr().length;
      await sleep(10_000);
      const used = cpuSeconds(pid) - cpu;
      const lines = k.stderr().slice(errors).split('\n').filter(Boolean);
      assert.ok(used < 0.2, `used ${used.toFixed(2)} s of CPU in 10 s`);
      assert.ok(lines.length <= 3, `wrote ${lines.length} lines to stderr in 10 s: ${lines.slice(0, 3).join(' | ')}`);
      for (const s of held) s.c.destroy();
      const r = await invoke(k, 'plugin:app|version');
      assert.equal(r.status, 200);
      assert.equal(r.json, '1.4.2');
    } finally {
      await k.stop();
    }
  });
});
