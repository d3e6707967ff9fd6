// Starts the real binary with --serve on a library folder of the test's choosing (so a
// second process or a restart can share it) and calls the library plugin over loopback.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeLibrary, launch } from '../../../tests/ipc/harness.mjs';

export async function tempHome() {
  return mkdtemp(join(tmpdir(), 'kestrine-lib-'));
}

export function libraryRoot(home) {
  return join(home, 'data', 'com.fenwright.kestrine', 'library');
}

// Starts one process whose per-user folders live under `home`; `env` adds test hooks.
// Each start has its own key file and runtime folder, so two processes can share a home.
export async function startIn(home, env = {}, { keyName = 'key' } = {}) {
  const k = await launch(home, env, {
    keyFile: join(home, `${keyName}-${process.hrtime.bigint()}`),
    runDir: join(home, `run-${process.hrtime.bigint()}`),
  });
  k.home = home;
  // call(name, args) -> {status, json, text, bytes}
  k.call = (name, body = {}) => invokeLibrary(k, name, body);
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
