// Requests that two readers could take two ways, and bytes that are no request at all: each
// gets exactly one well-formed 400 and a close within a second (on a new connection; the
// two-readings ones after an answered request on it too). The well-formed neighbour of each
// shape is answered as usual and leaves the connection open, so the test sees what it checks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rawConnection, withKestrine } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Each answer in what arrived, checked for form: a status line, header lines with a colon,
// and a body of exactly its Content-Length. What does not parse is left in `rest`.
function answers(buf) {
  const list = [];
  let at = 0;
  for (;;) {
    const end = buf.indexOf('\r\n\r\n', at);
    if (end < 0) break;
    const [first, ...lines] = buf.subarray(at, end).toString('latin1').split('\r\n');
    if (!/^HTTP\/1\.1 \d{3} [^\r\n]*$/.test(first) || lines.some((l) => !/^[A-Za-z0-9-]+: /.test(l))) break;
    const headers = Object.fromEntries(lines.map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]));
    if (!/^\d+$/.test(headers['content-length'] ?? '')) break;
    const length = Number(headers['content-length']);
    if (buf.length < end + 4 + length) break;
    list.push({ status: Number(first.slice(9, 12)), headers, body: buf.subarray(end + 4, end + 4 + length).toString('latin1') });
    at = end + 4 + length;
  }
  return { list, rest: buf.subarray(at).toString('latin1') };
}

// A TLS 1.2 ClientHello's first bytes, as a browser sends them to an https:// URL.
const clientHello = Buffer.from('16030100a5010000a10303' + '00'.repeat(32) + '000004c02fc02b0100', 'hex');

test('a request that parses two ways, or no request at all, gets one 400 and a close', { timeout: 60_000 }, async () => {
  await withKestrine(async (k) => {
    const P = k.port;
    const host = `Host: 127.0.0.1:${P}\r\n`;
    const echo = (fields, body) =>
      `POST /ipc/plugin%3Akestrine-test%7Cecho HTTP/1.1\r\n${host}Kestrine-Invoke-Key: ${k.key}\r\n` +
      `Content-Type: application/octet-stream\r\n${fields}\r\n${body}`;
    // Read as a second request by a reader that missed the declared length.
    const inner = `GET /studio HTTP/1.1\r\n${host}\r\n`;
    const page = (fields) => `GET /studio HTTP/1.1\r\n${host}${fields}\r\n`;
    const bad = [
      ['whitespace before the colon, page', page(`Content-Length : ${inner.length}\r\n`) + inner],
      ['whitespace before the colon, keyed POST', echo(`Content-Length : ${inner.length}\r\n`, inner)],
      ['a tab before the colon', page(`Content-Length\t: ${inner.length}\r\n`) + inner],
      ['an obs-folded Content-Length', echo(`Content-Length:\r\n ${inner.length}\r\n`, inner)],
      ['an obs-folded other field', page('X-Note: a\r\n\tb\r\n')],
      ['Content-Length abc, page', page('Content-Length: abc\r\n')],
      ['Content-Length +5, keyed POST', echo('Content-Length: +5\r\n', 'hello')],
      ['Content-Length -1', echo('Content-Length: -1\r\n', '')],
      ['Content-Length 0x5', echo('Content-Length: 0x5\r\n', 'hello')],
      ['Content-Length 5 5', echo('Content-Length: 5 5\r\n', 'hello')],
      // Well formed, but the library would answer it with two status lines.
      ['Content-Length with spaces after it', echo('Content-Length: 5  \r\n', 'hello')],
      ['an empty Content-Length', page('Content-Length: \r\n')],
      ['a field without a colon', page('X-Note\r\n')],
      ['a field with an empty name', page(': x\r\n')],
      ['a NUL in a field value', page('X-Note: a\0b\r\n')],
      ['a bare CR in a field value', page('X-Note: a\rb\r\n')],
      ['HELLO', 'HELLO\r\n\r\n'],
      ['GET alone', 'GET\r\n\r\n'],
      ['a request line without a version', 'GET /studio\r\n\r\n'],
      ['a request line with a fourth part', `GET /studio HTTP/1.1 x\r\n${host}\r\n`],
      ['two spaces after the method', `GET  /studio HTTP/1.1\r\n${host}\r\n`],
      ['a lower-case version', `GET /studio http/1.1\r\n${host}\r\n`],
      ['a TLS ClientHello', clientHello],
      ['bytes 00 01 02 03', Buffer.from([0, 1, 2, 3])],
      ['bare CRLFs', '\r\n\r\n\r\n\r\n'],
    ];
    // The same requests well formed: answered, and the connection stays open.
    const good = [
      ['a page', page('Content-Length: 0\r\n'), 401],
      ['a page with one leading empty line', `\r\n${page('')}`, 401],
      ['a keyed POST', echo('Content-Length: 5\r\n', 'hello'), 200],
      ['a keyed POST, spaces before the length', echo('Content-Length:   5\r\n', 'hello'), 200],
      ['a field with an empty value and tabs', page('X-Note:\t\r\nX-Other: a\tb\r\n'), 401],
    ];
    // After an answered request on the same connection, the shapes that would read as two
    // requests are refused the same way (the others are answered by the HTTP library there).
    const twoReadings = new Set(['whitespace before the colon, page', 'whitespace before the colon, keyed POST',
      'a tab before the colon', 'an obs-folded Content-Length', 'an obs-folded other field']);
    // `first` goes before the request on the same connection and must be answered alone.
    const firsts = [['on a new connection', ''], ['after an answered request', page('')]];
    for (const [where, first] of firsts) {
      const before = first ? 1 : 0;
      for (const [label, request] of bad.filter(([label]) => !first || twoReadings.has(label))) {
        const s = await rawConnection(P);
        if (first) {
          s.c.write(first);
          await sleep(50);
        }
        const sent = Date.now();
        s.c.write(request);
        await Promise.race([s.closed, sleep(1500)]);
        const seen = JSON.stringify(s.got.toString('latin1').slice(0, 400));
        const { list, rest } = answers(s.got);
        assert.ok(s.closedAt && s.closedAt - sent <= 1000, `${label}, ${where}: not closed within 1 s; got ${seen}`);
        assert.deepEqual([list.length - before, list[before]?.status, rest], [1, 400, ''], `${label}, ${where}: ${seen}`);
        assert.equal(list[before].headers.connection, 'close', `${label}, ${where}: ${seen}`);
        s.c.destroy();
      }
      for (const [label, request, status] of good) {
        const s = await rawConnection(P);
        if (first) s.c.write(first);
        s.c.write(request);
        await sleep(300);
        const { list, rest } = answers(s.got);
        const seen = JSON.stringify(s.got.toString('latin1').slice(0, 300));
        assert.deepEqual([list.length - before, list[before]?.status, rest], [1, status, ''], `${label}, ${where}: ${seen}`);
        if (status === 200) assert.equal(list[before].body, 'hello', label);
        assert.equal(s.closedAt, null, `${label}, ${where}: closed`);
        s.c.destroy();
      }
    }
  });
});
