// Starts `kestrine --serve` for a benchmark and takes the invoke key the way the page
// does (launch token, cookie, bootstrap script), so it works in release builds too.
// Every process a benchmark starts through here ends with it, even when it fails.
import { spawn } from 'node:child_process';
import { Agent, request } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const BIN = resolve(process.env.KESTRINE_BIN ?? 'build/kestrine');

const running = new Set();
const endAll = () => running.forEach((c) => c.kill('SIGKILL'));
// 'exit' also runs after an uncaught error; a signal ends the children before us.
process.on('exit', endAll);
for (const [signal, n] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.once(signal, () => {
    endAll();
    process.exit(128 + n);
  });
}

// spawn(), and the child is ended when this process ends.
export function spawnTracked(cmd, args, opts) {
  const child = spawn(cmd, args, opts);
  running.add(child);
  child.on('exit', () => running.delete(child));
  return child;
}

// The first line the child prints on stdout; rejects when it exits first.
function firstLine(child, what) {
  return new Promise((res, rej) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) res(out.split('\n')[0]);
    });
    child.on('exit', (c) => rej(new Error(`${what} exited (${c})`)));
  });
}

export async function startServe(home) {
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'), XDG_RUNTIME_DIR: join(home, 'run') };
  const child = spawnTracked(BIN, ['--serve'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await firstLine(child, 'kestrine');
  const m = /serving at (http:\/\/127\.0\.0\.1:\d+\/)\?launch=(\w+)/.exec(line);
  if (!m) throw new Error(`unexpected start line: ${line}`);
  const base = m[1];
  const page = await fetch(`${base}?launch=${m[2]}`, { redirect: 'manual' });
  const cookie = page.headers.get('set-cookie').split(';')[0];
  const boot = await (await fetch(`${base}__kestrine/bootstrap.js`, { headers: { Cookie: cookie } })).text();
  const key = /"invokeKey"\s*:\s*"([^"]+)"/.exec(boot)?.[1] ?? /invokeKey:\s*"([^"]+)"/.exec(boot)?.[1];
  if (!key) throw new Error(`no invoke key in the bootstrap: ${boot.slice(0, 200)}`);
  return { child, base, key, stop: () => child.kill('SIGTERM') };
}

// A plain loopback HTTP echo in its own process (bench/echo.mjs): the reference for the
// transport's share, and one that a release build has as well as a test build.
export async function startEcho() {
  const child = spawnTracked(process.execPath, [join(dirname(fileURLToPath(import.meta.url)), 'echo.mjs')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = `http://127.0.0.1:${Number(await firstLine(child, 'echo server'))}/`;
  const echo = async (bytes) => {
    const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: bytes });
    const back = new Uint8Array(await res.arrayBuffer());
    if (res.status !== 200 || back.length !== bytes.length) throw new Error(`echo: ${res.status}, ${back.length} bytes`);
    return back;
  };
  return { url, echo, stop: () => child.kill('SIGTERM') };
}

// One IPC call: JSON arguments, or a raw body for a Uint8Array. Answers the reply's
// bytes and type; any status but 200 throws with the error text.
export async function invoke(k, name, body = {}, { headers = {} } = {}) {
  const raw = body instanceof Uint8Array;
  const res = await fetch(`${k.base}ipc/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json', 'Kestrine-Invoke-Key': k.key, ...headers },
    body: raw ? body : JSON.stringify(body),
  });
  const bytes = new Uint8Array(await res.arrayBuffer());
  if (res.status !== 200) throw new Error(`${name}: ${res.status} ${new TextDecoder().decode(bytes)}`);
  return { bytes, type: res.headers.get('content-type') ?? '' };
}

// invoke() over node:http with its connections kept open, for a client that sends
// hundreds of calls a second (a program importing a folder): fetch's own work per call
// would otherwise be most of the figure. Same answers and errors as invoke().
export function keepAliveInvoker(k, { sockets = 64 } = {}) {
  const agent = new Agent({ keepAlive: true, maxSockets: sockets });
  const { hostname, port, pathname } = new URL(k.base);
  return (name, body = {}) => new Promise((resolve, reject) => {
    const raw = body instanceof Uint8Array;
    const data = raw ? body : Buffer.from(JSON.stringify(body));
    const headers = {
      'Content-Type': raw ? 'application/octet-stream' : 'application/json', 'Content-Length': data.length,
      'Kestrine-Invoke-Key': k.key,
    };
    const req = request({ host: hostname, port, path: `${pathname}ipc/${encodeURIComponent(name)}`, method: 'POST', agent, headers }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('error', reject);
      res.on('end', () => {
        const bytes = new Uint8Array(Buffer.concat(parts));
        if (res.statusCode !== 200) reject(new Error(`${name}: ${res.statusCode} ${new TextDecoder().decode(bytes)}`));
        else resolve({ bytes, type: res.headers['content-type'] ?? '' });
      });
    });
    req.on('error', reject);
    req.end(data);
  });
}
