// The real binary over loopback: key, Host and size checks, routing and its errors,
// raw bodies, events, and the page's launch flow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { get } from 'node:http';
import { brotliDecompressSync, gunzipSync } from 'node:zlib';
import { invoke, openEvents, rawRequest, startKestrine, withKestrine } from './harness.mjs';

const Z85 = /^[0-9a-zA-Z.\-:+=^!/*?&<>()[\]{}@%$#]{20}$/;
const CSP =
  "default-src blob: data: filesystem: ws: wss: kestrine-app: 'unsafe-inline' 'self'; " +
  "img-src 'self' data: blob: https:; " +
  "connect-src 'self' ipc: http://ipc.localhost https://eu.posthog.com https://eu.i.posthog.com " +
  'https://teenage.engineering https://download.fenwright.com';

test('prints one ready line, writes a private key file and stops cleanly', async () => {
  const k = await startKestrine();
  const other = await startKestrine();
  try {
    assert.match(k.key, Z85);
    assert.notEqual(k.key, other.key, 'each launch has its own key');
    const { statSync } = await import('node:fs');
    assert.equal(statSync(k.keyFile).mode & 0o777, 0o600);
  } finally {
    await other.stop();
  }
  const out = k.stdout();
  const { code } = await k.stop();
  assert.equal(code, 0);
  assert.equal(out.split('\n').filter(Boolean).length, 1, `stdout: ${out}`);
});

// Plugin commands outside the capability meet the ACL first; the router's own plugin
// errors are covered by the router's unit tests.
test('routes commands and answers the router errors', async () => {
  await withKestrine(async (k) => {
    const cases = [
      ['plugin:app|version', {}, 200, '1.4.2'],
      ['plugin:app|name', {}, 200, 'Kestrine'],
      ['nope', {}, 400, 'Command nope not found'],
      ['Process_file', {}, 400, 'Command Process_file not found'],
      ['process_file ', {}, 400, 'Command process_file  not found'],
      ['po33_discard_takes', { ids: [1, 2] }, 200, null],
      [
        'process_file',
        {},
        400,
        'invalid args `filepath` for command `process_file`: command process_file missing required key filepath',
      ],
      [
        'po33_discard_takes',
        { ids: [-1] },
        400,
        'invalid args `ids` for command `po33_discard_takes`: invalid value: integer `-1`, expected u32',
      ],
      [
        'tray_update_lang',
        new Uint8Array([1]),
        400,
        'invalid args `lang` for command `tray_update_lang`: command tray_update_lang expected a value for key lang but the IPC call used a bytes payload',
      ],
      // A task command: its error comes back from the runtime as {code, detail}.
      [
        'po33_decode_wav',
        new Uint8Array([1, 2, 3]),
        400,
        (e) => typeof e.code === 'string' && typeof e.detail === 'string' && !('take' in e),
      ],
    ];
    for (const [name, body, status, want] of cases) {
      const r = await invoke(k, name, body);
      assert.equal(r.status, status, `${name}: ${r.text}`);
      assert.equal(r.type, 'application/json', name);
      if (typeof want === 'function') assert.ok(want(r.json), `${name}: ${r.text}`);
      else assert.deepEqual(r.json, want, name);
    }
  });
});

test('refuses a missing or wrong key, a wrong Host and a body over the cap, and changes nothing', async () => {
  await withKestrine(async (k) => {
    const stream = await openEvents(k);
    assert.equal(stream.status, 200);
    const emit = (name, opts) => invoke(k, 'plugin:kestrine-test|emit', { name, payload: { from: name } }, opts);

    assert.equal((await emit('no-key', { key: null })).status, 401);
    assert.equal((await emit('wrong-key', { key: k.key.slice(0, 19) + (k.key[19] === '0' ? '1' : '0') })).status, 401);
    assert.equal((await emit('short-key', { key: k.key.slice(0, 19) })).status, 401);

    const body = JSON.stringify({ name: 'wrong-host', payload: {} });
    for (const host of ['evil.example', `127.0.0.1:${k.port + 1}`, '127.0.0.1', `localhost.evil:${k.port}`]) {
      const r = await rawRequest(
        k.port,
        {
          method: 'POST',
          path: '/ipc/plugin%3Akestrine-test%7Cemit',
          headers: { Host: host, 'Kestrine-Invoke-Key': k.key, 'Content-Type': 'application/json', 'Content-Length': String(body.length) },
        },
        body,
      );
      assert.equal(r.status, 403, host);
    }
    // A page fetched through a wrong Host is refused as well.
    assert.equal((await rawRequest(k.port, { method: 'GET', path: '/', headers: { Host: 'evil.example' } })).status, 403);

    // Declared over the cap, only a few bytes sent: refused from the header alone.
    const over = await rawRequest(
      k.port,
      {
        method: 'POST',
        path: '/ipc/plugin%3Akestrine-test%7Cecho',
        headers: { 'Kestrine-Invoke-Key': k.key, 'Content-Type': 'application/octet-stream', 'Content-Length': '277594113' },
      },
      'abc',
    );
    assert.equal(over.status, 413);

    // None of the refused calls emitted anything: the first event is the accepted one.
    assert.equal((await emit('accepted')).status, 200);
    const [first] = await stream.next(1);
    assert.deepEqual(first, { name: 'accepted', data: { from: 'accepted' } });
    await stream.close();
  });
});

test('IPC takes POST only and needs a declared length', async () => {
  await withKestrine(async (k) => {
    const get = await rawRequest(k.port, {
      method: 'GET',
      path: '/ipc/plugin%3Aapp%7Cversion',
      headers: { 'Kestrine-Invoke-Key': k.key },
    });
    assert.equal(get.status, 405);
    const chunked = await rawRequest(
      k.port,
      {
        method: 'POST',
        path: '/ipc/plugin%3Aapp%7Cversion',
        headers: { 'Kestrine-Invoke-Key': k.key, 'Content-Type': 'application/json', 'Transfer-Encoding': 'chunked' },
      },
      '',
    );
    assert.equal(chunked.status, 411);
    // Outside /ipc/ only reads are served; a body there is refused from the headers too.
    const post = await rawRequest(
      k.port,
      { method: 'POST', path: '/index.html', headers: { 'Content-Type': 'text/plain', 'Content-Length': '500000000' } },
      'abc',
    );
    assert.equal(post.status, 405);
  });
});

test('raw bodies and JSON arguments come back unchanged', async () => {
  await withKestrine(async (k) => {
    for (const size of [0, 1, 65537, 3 * 1024 * 1024 + 5]) {
      const bytes = new Uint8Array(randomBytes(size));
      const r = await invoke(k, 'plugin:kestrine-test|echo', bytes);
      assert.equal(r.status, 200);
      assert.equal(r.type, 'application/octet-stream');
      assert.equal(r.bytes.length, size);
      assert.ok(Buffer.from(r.bytes).equals(Buffer.from(bytes)), `size ${size}`);
    }
    const args = { text: 'grüße ✓', n: [1, 2.5, -3], nested: { ok: true, none: null } };
    const r = await invoke(k, 'plugin:kestrine-test|echo', args);
    assert.equal(r.status, 200);
    assert.deepEqual(r.json, args);
    const bad = await fetch(`${k.base}ipc/${encodeURIComponent('plugin:kestrine-test|echo')}`, {
      method: 'POST',
      headers: { 'Kestrine-Invoke-Key': k.key, 'Content-Type': 'application/json' },
      body: '{"unterminated": ',
    });
    assert.equal(bad.status, 400);
    assert.match(await bad.json(), /^invalid JSON arguments for command `plugin:kestrine-test\|echo`/);
  });
});

test('native events reach every open stream in order', async () => {
  await withKestrine(async (k) => {
    assert.equal((await openEvents(k, { key: null })).status, 401);
    const a = await openEvents(k);
    const b = await openEvents(k);
    assert.match(a.headers.get('content-type'), /^text\/event-stream/);
    const sent = [
      ['newInstance', { args: ['kestrine', 'kestrine://x'], cwd: '/tmp' }],
      ['systemTray', { message: 'quit' }],
      ['system-tray', { message: 'left-click' }],
    ];
    for (const [name, payload] of sent) {
      assert.equal((await invoke(k, 'plugin:kestrine-test|emit', { name, payload })).status, 200);
    }
    const want = sent.map(([name, data]) => ({ name, data }));
    assert.deepEqual(await a.next(3), want);
    assert.deepEqual(await b.next(3), want);
    await a.close();
    // A closed stream does not disturb the others.
    await invoke(k, 'plugin:kestrine-test|emit', { name: 'after', payload: 1 });
    assert.deepEqual((await b.next(4))[3], { name: 'after', data: 1 });
    await b.close();
  });
});

test('the launch link opens the page once and the cookie carries the session', async () => {
  await withKestrine(async (k) => {
    assert.equal((await fetch(k.base)).status, 401);
    assert.equal((await fetch(`${k.base}?launch=${'0'.repeat(32)}`)).status, 401);
    assert.equal((await fetch(`${k.base}__kestrine/bootstrap.js`)).status, 401);

    const page = await fetch(k.launchUrl);
    assert.equal(page.status, 200);
    // No other site may frame the page: its policy ends with frame-ancestors.
    assert.equal(page.headers.get('content-security-policy'), `${CSP}; frame-ancestors 'none'`);
    assert.equal(page.headers.get('x-frame-options'), 'DENY');
    assert.match(page.headers.get('content-type'), /^text\/html/);
    const setCookie = page.headers.get('set-cookie');
    assert.match(setCookie, /; HttpOnly/);
    assert.match(setCookie, /; SameSite=Strict/);
    const cookie = setCookie.split(';')[0];
    const html = await page.text();
    assert.match(html, /<head[^>]*><script src="\/__kestrine\/bootstrap\.js"><\/script>/);

    // The token is spent; without the cookie it opens nothing, and the page says why.
    const again = await fetch(k.launchUrl);
    assert.equal(again.status, 401);
    const why = await again.text();
    assert.match(why, /^This page needs the launch link that kestrine printed when it started\./);
    assert.match(why, /Each start prints a new link, and a link opens the page only once/);

    const boot = await fetch(`${k.base}__kestrine/bootstrap.js`, { headers: { Cookie: cookie } });
    assert.equal(boot.status, 200);
    assert.equal(boot.headers.get('content-type'), 'text/javascript');
    const script = await boot.text();
    const m = /^window\.__KESTRINE__ = (.*);\n$/.exec(script);
    assert.ok(m, script);
    assert.deepEqual(JSON.parse(m[1]), {
      transport: 'loopback',
      invokeKey: k.key,
      ipcBase: '/ipc/',
      eventsUrl: '/events',
      platform: 'linux',
    });
    // Another local page (same site, other port) may not load the key.
    const cross = await fetch(`${k.base}__kestrine/bootstrap.js`, { headers: { Cookie: cookie, 'Sec-Fetch-Site': 'same-site' } });
    assert.equal(cross.status, 403);

    // Route paths fall back to the page; the query string does not change the look-up.
    const route = await fetch(`${k.base}studio?tab=grid`, { headers: { Cookie: cookie } });
    assert.equal(route.status, 200);
    assert.equal(await route.text(), html);
    const events = await openEvents(k, { key: null, cookie });
    assert.equal(events.status, 200);
    await events.close();
  });
});

/** A GET whose body comes back exactly as sent (no decoding). */
function rawGet(url, headers) {
  return new Promise((resolve, reject) => {
    get(url, { headers }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
    }).on('error', reject);
  });
}

test('scripts go out compressed as the request allows; the page is never compressed', async () => {
  await withKestrine(async (k) => {
    const page = await fetch(k.launchUrl);
    const cookie = page.headers.get('set-cookie').split(';')[0];
    const html = await page.text();
    const src = /<script[^>]+src="(\/assets\/[^"]+\.js)"/.exec(html)?.[1];
    assert.ok(src, html);
    const url = new URL(src, k.base).href;
    const plain = await rawGet(url, { Cookie: cookie });
    assert.equal(plain.status, 200);
    assert.equal(plain.headers['content-encoding'], undefined);
    assert.equal(plain.headers['content-type'], 'text/javascript');
    const cases = [
      ['gzip, deflate, br', 'br', brotliDecompressSync],
      ['gzip', 'gzip', gunzipSync],
      ['br;q=0, gzip;q=0.5', 'gzip', gunzipSync],
      ['deflate', undefined, (b) => b],
      ['gzip;q=0', undefined, (b) => b],
    ];
    for (const [accept, coding, decode] of cases) {
      const r = await rawGet(url, { Cookie: cookie, 'Accept-Encoding': accept });
      assert.equal(r.status, 200, accept);
      assert.equal(r.headers['content-encoding'], coding, accept);
      assert.equal(r.headers['content-type'], 'text/javascript', accept);
      assert.ok(decode(r.body).equals(plain.body), accept);
      if (coding) assert.ok(r.body.length < plain.body.length, accept);
      // Named by their content's hash, scripts may be kept by the browser; the page may not.
      assert.equal(r.headers['cache-control'], 'private, max-age=31536000, immutable', accept);
    }
    assert.equal(plain.headers['cache-control'], 'private, max-age=31536000, immutable');
    // Without the session nothing is served, compressed or not.
    assert.equal((await rawGet(url, { 'Accept-Encoding': 'gzip, br' })).status, 401);
    const again = await rawGet(new URL('/studio', k.base).href, { Cookie: cookie, 'Accept-Encoding': 'gzip, br' });
    assert.equal(again.headers['content-encoding'], undefined);
    assert.equal(again.headers['cache-control'], undefined);
    assert.match(again.body.toString(), /__kestrine\/bootstrap\.js/);
  });
});
