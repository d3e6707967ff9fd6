// Starts `kestrine --serve` for a benchmark and takes the invoke key the way the page
// does (launch token, cookie, bootstrap script), so it works in release builds too.
import { spawn } from 'node:child_process';
import { join, resolve } from 'node:path';

export const BIN = resolve(process.env.KESTRINE_BIN ?? 'build/kestrine');

export async function startServe(home) {
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'), XDG_RUNTIME_DIR: join(home, 'run') };
  const child = spawn(BIN, ['--serve'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((res, rej) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) res(out.split('\n')[0]);
    });
    child.on('exit', (c) => rej(new Error(`kestrine exited (${c})`)));
  });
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

// One IPC call: JSON arguments, or a raw body for a Uint8Array. Answers the reply's
// bytes and type; any status but 200 throws with the error text.
export async function invoke(k, name, body = {}) {
  const raw = body instanceof Uint8Array;
  const res = await fetch(`${k.base}ipc/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json', 'Kestrine-Invoke-Key': k.key },
    body: raw ? body : JSON.stringify(body),
  });
  const bytes = new Uint8Array(await res.arrayBuffer());
  if (res.status !== 200) throw new Error(`${name}: ${res.status} ${new TextDecoder().decode(bytes)}`);
  return { bytes, type: res.headers.get('content-type') ?? '' };
}
