// The served transport keeps its limits against any local client, as a hostile program
// would try them over raw connections: bodies on routes that take none, a header or a body
// trickled a byte at a time, decodes whose clients left, framing by another site, and
// framing of the request that two readers could take two ways. The slow cases run side by
// side, so the file takes about as long as its longest case (the 60-second head clock).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { BIN, invoke, withKestrine, rawConnection } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MB = 1024 * 1024;

const rssBytes = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
const TICK = Number(execFileSync('getconf', ['CLK_TCK']));
// CPU time the process has used, in seconds (user + system).
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICK;
}

// Each answer in what arrived: status line, lower-case headers and body, and what trails.
function answers(buf) {
  const out = [];
  let at = 0;
  for (;;) {
    const end = buf.indexOf('\r\n\r\n', at);
    if (end < 0) break;
    const [first, ...lines] = buf.subarray(at, end).toString('latin1').split('\r\n');
    const headers = Object.fromEntries(lines.map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]));
    const length = Number(headers['content-length'] ?? 0);
    if (buf.length < end + 4 + length) break;
    out.push({ first, status: Number(first.slice(9, 12)), headers, body: buf.subarray(end + 4, end + 4 + length).toString('latin1') });
    at = end + 4 + length;
  }
  return { list: out, rest: buf.subarray(at).toString('latin1') };
}

describe('the served transport against a hostile local client', { concurrency: true }, () => {
  test('a body on a route that takes none is refused before it is read: 256 MiB of it grow the process by less than 64 MB', { timeout: 120_000 }, async () => {
    await withKestrine(async (k) => {
      const pid = k.child.pid;
      const host = `Host: 127.0.0.1:${k.port}\r\n`;
      const piece = Buffer.alloc(4 * MB, 0x61);
      const cases = [
        ['GET /index.html announcing 1 GiB', `GET /index.html HTTP/1.1\r\n${host}Content-Length: ${1024 * MB}\r\n\r\n`],
        ['HEAD /events announcing 1 GiB', `HEAD /events HTTP/1.1\r\n${host}Content-Length: ${1024 * MB}\r\n\r\n`],
        ['a chunked GET /index.html', `GET /index.html HTTP/1.1\r\n${host}Transfer-Encoding: chunked\r\n\r\n${(1024 * MB).toString(16)}\r\n`],
      ];
      for (const [label, head] of cases) {
        const base = rssBytes(pid);
        let peak = base;
        const s = await rawConnection(k.port);
        const sampler = setInterval(() => (peak = Math.max(peak, rssBytes(pid))), 20);
        s.c.write(head);
        // 256 MiB, as fast as the server takes it, until it has closed the connection.
        let sent = 0;
        while (sent < 256 * MB && !s.closedAt && !s.c.destroyed) {
          if (!s.c.write(piece)) await Promise.race([new Promise((r) => s.c.once('drain', r)), s.closed]);
          sent += piece.length;
        }
        await Promise.race([s.closed, sleep(5000)]);
        peak = Math.max(peak, rssBytes(pid));
        clearInterval(sampler);
        s.c.destroy();
        const grown = (peak - base) / MB;
        assert.ok(grown < 64, `${label}: grew by ${grown.toFixed(1)} MB while ${sent / MB} MiB were offered`);
        assert.ok(s.closedAt, `${label}: still open after ${sent / MB} MiB`);
      }
      assert.equal((await invoke(k, 'plugin:app|version')).status, 200);
    });
  });

  test('a header or a body trickled a byte every 10 s is closed within 75 s of its first byte', { timeout: 120_000 }, async () => {
    await withKestrine(async (k) => {
      const host = `Host: 127.0.0.1:${k.port}\r\n`;
      const cases = [
        ['a header', `GET /studio HTTP/1.1\r\n${host}X-Slow: ${'a'.repeat(100)}\r\n\r\n`, 1],
        ['a header, after its request line', `GET /studio HTTP/1.1\r\n${host}X-Slow: ${'a'.repeat(100)}\r\n\r\n`, 22],
        ['an IPC body', `POST /ipc/plugin%3Akestrine-test%7Cecho HTTP/1.1\r\n${host}Kestrine-Invoke-Key: ${k.key}\r\n` +
          `Content-Type: application/octet-stream\r\nContent-Length: 1000\r\n\r\n${'b'.repeat(1000)}`, -1000],
      ];
      // Each sends its first `lead` bytes at once (with a negative lead, all but that many),
      // then one byte every 10 s.
      const runs = await Promise.all(
        cases.map(async ([label, text, lead]) => {
          const s = await rawConnection(k.port);
          const first = Date.now();
          const n = lead > 0 ? lead : text.length + lead;
          s.c.write(text.slice(0, n));
          for (let i = n; i < text.length && !s.closedAt; i++) {
            await Promise.race([s.closed, sleep(10_000)]);
            if (!s.closedAt) s.c.write(text[i]);
            if (Date.now() - first > 80_000) break;
          }
          s.c.destroy();
          return { label, s, first };
        }),
      );
      for (const { label, s, first } of runs) {
        const after = s.closedAt ? `closed ${Math.round((s.closedAt - first) / 1000)} s` : `still open ${Math.round((Date.now() - first) / 1000)} s`;
        assert.ok(s.closedAt && s.closedAt - first <= 75_000, `${label}: ${after} after its first byte`);
        // Not before its time: the trickle kept it from the idle time-out.
        assert.ok(s.closedAt - first >= 55_000, `${label}: ${after} after its first byte`);
      }
      assert.equal((await invoke(k, 'plugin:app|version')).status, 200);
    });
  });

  describe('decodes whose clients left', () => {
    const GEN = join(dirname(BIN), 'native', 'vorlig', 'vorlig_gen_backup');
    let dir;
    let wav;
    before(() => {
      dir = mkdtempSync(join(tmpdir(), 'served-limits-'));
      // About 11.5 MB: a minute of a 115 kB backup at 48 kHz.
      execFileSync(GEN, ['--bytes', '115000', '--sounds', '2', '--patterns', '2', '--take-seed', '5', join(dir, 'b.wav'), join(dir, 'b.bin')]);
      wav = readFileSync(join(dir, 'b.wav'));
    });
    after(() => rmSync(dir, { recursive: true, force: true }));

    test('20 decodes whose clients leave 0.3 s after their bodies stop: 10 s later the process is idle, has not grown and decodes at its usual speed', { timeout: 240_000 }, async () => {
      await withKestrine(async (k) => {
        const pid = k.child.pid;
        const decode = async () => {
          const t = Date.now();
          const r = await invoke(k, 'po33_decode_take', new Uint8Array(wav));
          assert.equal(r.status, 200, r.text.slice(0, 200));
          return Date.now() - t;
        };
        const lone = await decode();
        await sleep(2000);
        const base = rssBytes(pid);
        const head =
          `POST /ipc/po33_decode_take HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\nKestrine-Invoke-Key: ${k.key}\r\n` +
          `Content-Type: application/octet-stream\r\nContent-Length: ${wav.length}\r\n\r\n`;
        await Promise.all(
          Array.from({ length: 20 }, async () => {
            const s = await rawConnection(k.port);
            s.c.write(head);
            await new Promise((r) => s.c.write(wav, r));
            await sleep(300);
            s.c.destroy();
          }),
        );
        await sleep(10_000);
        const cpu = cpuSeconds(pid);
        const t = Date.now();
        await sleep(1000);
        const used = (cpuSeconds(pid) - cpu) / ((Date.now() - t) / 1000);
        const grown = (rssBytes(pid) - base) / MB;
        assert.ok(used < 0.5, `10 s after the last client left the process used ${used.toFixed(2)} CPUs`);
        assert.ok(grown < 150, `10 s after the last client left the process had grown by ${grown.toFixed(0)} MB`);
        const fresh = await decode();
        assert.ok(fresh <= 3 * lone, `a fresh decode took ${fresh} ms, a lone one ${lone} ms`);
      });
    });
  });

  test('pages and assets forbid framing, and ambiguous framing of a request is refused with one answer and a close', { timeout: 60_000 }, async () => {
    await withKestrine(async (k) => {
      const page = await fetch(k.launchUrl);
      const cookie = page.headers.get('set-cookie').split(';')[0];
      const html = await page.text();
      const script = /<script[^>]+src="(\/assets\/[^"]+\.js)"/.exec(html)?.[1];
      assert.ok(script, html.slice(0, 200));
      const framing = [
        ['the page', page],
        ['a script', await fetch(new URL(script, k.base), { headers: { Cookie: cookie } })],
        ['the page without a session', await fetch(k.base)],
      ];
      for (const [label, r] of framing) {
        const policy = r.headers.get('content-security-policy');
        assert.match(policy ?? '', /(^|; )frame-ancestors 'none'$/, `${label} (${r.status}): policy ${JSON.stringify(policy)}`);
        assert.equal(r.headers.get('x-frame-options'), 'DENY', label);
      }

      const P = k.port;
      const host = `Host: 127.0.0.1:${P}\r\n`;
      const echo = `POST /ipc/plugin%3Akestrine-test%7Cecho HTTP/1.1\r\nKestrine-Invoke-Key: ${k.key}\r\nContent-Type: application/octet-stream\r\n`;
      const cases = [
        ['two different Content-Length values', `${echo}${host}Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc`, 400],
        ['Content-Length with Transfer-Encoding, IPC', `${echo}${host}Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n`, 400],
        ['Content-Length with Transfer-Encoding, page', `GET /studio HTTP/1.1\r\n${host}Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n`, 400],
        ['a good Host, then another', `GET /studio HTTP/1.1\r\n${host}Host: evil.example\r\n\r\n`, 400],
        ['another Host, then a good one', `GET /studio HTTP/1.1\r\nHost: evil.example\r\n${host}\r\n`, 400],
        ['a Host with a NUL', `GET /studio HTTP/1.1\r\nHost: 127.0.0.1:${P}\0evil\r\n\r\n`, 400],
        ['a Host with a CR', `GET /studio HTTP/1.1\r\nHost: 127.0.0.1:${P}\revil\r\n\r\n`, 400],
        ['a body declared on a page', `GET /studio HTTP/1.1\r\n${host}Content-Length: 10\r\n\r\n`, 413],
        ['a chunked body on the event stream', `GET /events HTTP/1.1\r\n${host}Kestrine-Invoke-Key: ${k.key}\r\nTransfer-Encoding: chunked\r\n\r\n`, 413],
      ];
      for (const [label, request, status] of cases) {
        const s = await rawConnection(P);
        s.c.write(request);
        await Promise.race([s.closed, sleep(3000)]);
        const { list, rest } = answers(s.got);
        const seen = JSON.stringify(s.got.toString('latin1').slice(0, 300));
        assert.ok(s.closedAt, `${label}: not closed within 3 s; got ${seen}`);
        assert.deepEqual([list.length, list[0]?.status, rest], [1, status, ''], `${label}: ${seen}`);
        assert.equal(list[0].headers.connection, 'close', label);
        s.c.destroy();
      }
      assert.equal((await invoke(k, 'plugin:app|version')).status, 200);
    });
  });
});
