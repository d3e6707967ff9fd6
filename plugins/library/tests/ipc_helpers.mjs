// Starts the real binary with --serve on a library folder of the test's choosing (so a
// second process or a restart can share it) and calls the library plugin over loopback.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const BIN = resolve(process.env.KESTRINE_BIN ?? 'build/kestrine');
const READY = /^kestrine: serving at (http:\/\/127\.0\.0\.1:(\d+)\/)\?launch=([0-9a-f]+)$/;

export async function tempHome() {
  return mkdtemp(join(tmpdir(), 'kestrine-lib-'));
}

export function libraryRoot(home) {
  return join(home, 'data', 'com.fenwright.kestrine', 'library');
}

// Starts one process whose per-user folders live under `home`; `env` adds test hooks.
export async function startIn(home, env = {}, { keyName = 'key' } = {}) {
  const keyFile = join(home, `${keyName}-${process.hrtime.bigint()}`);
  const child = spawn(BIN, ['--serve'], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: join(home, `run-${process.hrtime.bigint()}`),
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
  const key = await readFile(keyFile, 'utf8');
  const k = {
    base: m[1],
    key,
    home,
    child,
    async stop() {
      child.kill('SIGTERM');
      return exited;
    },
    async kill() {
      child.kill('SIGKILL');
      return exited;
    },
  };
  // call(name, args) -> {status, json, text, bytes}
  k.call = async (name, body = {}) => {
    const raw = body instanceof Uint8Array;
    const res = await fetch(`${k.base}ipc/${encodeURIComponent(`plugin:fenwright-library|${name}`)}`, {
      method: 'POST',
      headers: {
        'Content-Type': raw ? 'application/octet-stream' : 'application/json',
        'Kestrine-Invoke-Key': key,
      },
      body: raw ? body : JSON.stringify(body),
    });
    const type = res.headers.get('content-type') ?? '';
    const bytes = new Uint8Array(await res.arrayBuffer());
    const text = new TextDecoder().decode(bytes);
    return { status: res.status, type, bytes, text, json: type.startsWith('application/json') ? JSON.parse(text) : undefined };
  };
  // ok(name, args) -> the JSON reply, failing the test on an error reply.
  k.ok = async (name, body = {}) => {
    const r = await k.call(name, body);
    if (r.status !== 200) throw new Error(`${name} failed (${r.status}): ${r.text}`);
    return r.json ?? r.bytes;
  };
  return k;
}

// A process in a fresh home, removed when `fn` ends.
export async function withLibrary(fn, env = {}) {
  const home = await tempHome();
  const k = await startIn(home, env);
  try {
    await fn(k);
  } finally {
    await k.stop();
    await rm(home, { recursive: true, force: true });
  }
}

export const EMPTY_SHA256 = 'sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855';
