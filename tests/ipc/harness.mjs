// Starts the real binary with --serve in temporary per-user folders and talks to it
// over loopback as the page and tools do.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import http from 'node:http';
import net from 'node:net';

export const BIN = resolve(process.env.KESTRINE_BIN ?? 'build/kestrine');
const READY = /^kestrine: serving at (http:\/\/127\.0\.0\.1:(\d+)\/)\?launch=([0-9a-f]+)$/;

// Starts the binary with its per-user folders under `dir` (which outlives the process, so
// a restart or a second process can share it); `env` adds to the environment. `keyFile`
// and `runDir` default to fixed names in `dir`; `prefix` is a command that runs the binary
// in its own process (e.g. `prlimit --nofile=256 --`, which sets a limit and becomes it).
export async function launch(dir, env = {}, { keyFile = join(dir, 'key'), runDir = join(dir, 'run'), prefix = [] } = {}) {
  const [file, ...args] = [...prefix, BIN, '--serve'];
  const child = spawn(file, args, {
    env: {
      ...process.env,
      HOME: dir,
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_CONFIG_HOME: join(dir, 'config'),
      XDG_CACHE_HOME: join(dir, 'cache'),
      XDG_RUNTIME_DIR: runDir,
      KESTRINE_TEST_KEY_FILE: keyFile,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })));
  const line = await new Promise((res, rej) => {
    child.stdout.on('data', (d) => {
      stdout += d;
      const nl = stdout.indexOf('\n');
      if (nl >= 0) res(stdout.slice(0, nl));
    });
    exited.then(({ code }) => rej(new Error(`kestrine exited (${code}) before it was ready: ${stderr}`)));
  });
  const m = READY.exec(line);
  if (!m) throw new Error(`unexpected first line: ${line}`);
  const key = await readFile(keyFile, 'utf8').catch(async (e) => {
    // Release builds write no key file: take the key the way the page does, through the
    // launch link's session and the bootstrap script.
    if (e.code !== 'ENOENT') throw e;
    return keyFromBootstrap(m[1], m[3]);
  });
  return {
    base: m[1],
    port: Number(m[2]),
    launchToken: m[3],
    launchUrl: `${m[1]}?launch=${m[3]}`,
    key,
    keyFile,
    dir,
    child,
    exited,
    stdout: () => stdout,
    stderr: () => stderr,
    async stop() {
      child.kill('SIGTERM');
      return exited;
    },
    async kill() {
      child.kill('SIGKILL');
      return exited;
    },
  };
}

async function keyFromBootstrap(base, launchToken) {
  const page = await fetch(`${base}?launch=${launchToken}`, { redirect: 'manual' });
  const cookie = (page.headers.get('set-cookie') ?? '').split(';')[0];
  await page.arrayBuffer();
  const boot = await fetch(`${base}__kestrine/bootstrap.js`, { headers: { cookie, 'Sec-Fetch-Site': 'same-origin' } });
  const m = /"invokeKey":"([^"]+)"/.exec(await boot.text());
  if (!m) throw new Error(`no invoke key from the bootstrap (${boot.status})`);
  return m[1];
}

// A process in a fresh temporary home that its stop() removes.
export async function startKestrine(options = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'kestrine-ipc-'));
  const k = await launch(dir, {}, options);
  const stop = k.stop;
  k.stop = async () => {
    const result = await stop();
    await rm(dir, { recursive: true, force: true });
    return result;
  };
  return k;
}

// Runs `fn` with a process from startKestrine(), stopped afterwards.
export async function withKestrine(fn) {
  const k = await startKestrine();
  try {
    await fn(k);
  } finally {
    await k.stop();
  }
}

// A library command ("plugin:fenwright-library|<command>") through invoke().
export function invokeLibrary(k, command, body = {}) {
  return invoke(k, `plugin:fenwright-library|${command}`, body);
}

// POST /ipc/<name>: JSON args (an object) or a raw body (a Uint8Array/Buffer).
export async function invoke(k, name, body = {}, { key = k.key, headers = {} } = {}) {
  const raw = body instanceof Uint8Array;
  const h = { 'Content-Type': raw ? 'application/octet-stream' : 'application/json', ...headers };
  if (key !== null) h['Kestrine-Invoke-Key'] = key;
  const res = await fetch(`${k.base}ipc/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: h,
    body: raw ? body : JSON.stringify(body),
  });
  const type = res.headers.get('content-type') ?? '';
  const bytes = new Uint8Array(await res.arrayBuffer());
  const text = new TextDecoder().decode(bytes);
  return { status: res.status, type, bytes, text, headers: res.headers, json: type.startsWith('application/json') ? JSON.parse(text) : undefined };
}

// A raw connection that records what it receives and when the server closes it.
export function rawConnection(port) {
  return new Promise((resolve, reject) => {
    const c = net.connect(port, '127.0.0.1');
    const s = { c, got: Buffer.alloc(0), closedAt: null };
    s.closed = new Promise((r) => c.on('close', () => r((s.closedAt = Date.now()))));
    c.on('data', (d) => (s.got = Buffer.concat([s.got, d])));
    c.once('connect', () => {
      c.on('error', () => {});
      resolve(s);
    });
    c.once('error', reject);
  });
}

// A raw HTTP/1.1 exchange, for what fetch will not send (a Host of our choice, a
// Content-Length that the body does not fill).
export function rawRequest(port, head, bodyPart = '') {
  return new Promise((res, rej) => {
    const req = http.request({ host: '127.0.0.1', port, ...head }, (r) => {
      let data = '';
      r.on('data', (d) => (data += d));
      r.on('end', () => res({ status: r.statusCode, headers: r.headers, text: data }));
      r.on('error', rej);
    });
    req.on('error', rej);
    if (bodyPart) req.write(bodyPart);
    // Leave a declared-but-unsent body open: the server must answer from the headers.
    if (!head.headers?.['Content-Length'] || Number(head.headers['Content-Length']) === bodyPart.length) req.end();
  });
}

// Reads server-sent events from /events until `count` events arrived (or the stream ends).
export async function openEvents(k, { key = k.key, cookie } = {}) {
  const controller = new AbortController();
  const headers = {};
  if (key) headers['Kestrine-Invoke-Key'] = key;
  if (cookie) headers.Cookie = cookie;
  const res = await fetch(`${k.base}events`, { headers, signal: controller.signal });
  const events = [];
  const waiters = [];
  let buffer = '';
  const pump = (async () => {
    if (!res.body) return;
    const decoder = new TextDecoder();
    try {
      for await (const chunk of res.body) {
        buffer += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const ev = {};
          for (const line of block.split('\n')) {
            if (line.startsWith('event: ')) ev.name = line.slice(7);
            else if (line.startsWith('data: ')) ev.data = JSON.parse(line.slice(6));
          }
          if (ev.name) {
            events.push(ev);
            waiters.splice(0).forEach((w) => w());
          }
        }
      }
    } catch {
      /* aborted */
    }
  })();
  return {
    status: res.status,
    headers: res.headers,
    events,
    async next(count = 1) {
      while (events.length < count) await new Promise((r) => waiters.push(r));
      return events.slice(0, count);
    },
    close() {
      controller.abort();
      return pump;
    },
  };
}
