// Shared set-up for browser end-to-end tests: the real binary over loopback in a
// throw-away profile, and headless Chromium driven through playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { once } from 'node:events';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(join(root, 'ui', 'package.json'));
const { chromium } = require('playwright-core');

export const binaryPath = () => process.env.KESTRINE_BIN || join(root, 'build', 'kestrine');

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const LAUNCH_LINE = /^kestrine: serving at (http:\/\/127\.0\.0\.1:\d+\/\?launch=\S+)$/m;

/** A fresh profile: every XDG folder in one temporary directory. */
export function makeProfile() {
  const dir = mkdtempSync(join(tmpdir(), 'kestrine-e2e-'));
  const env = {};
  for (const [name, sub] of [['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'], ['XDG_CACHE_HOME', 'cache'],
    ['XDG_STATE_HOME', 'state'], ['XDG_RUNTIME_DIR', 'run'], ['HOME', 'home']]) {
    const p = join(dir, sub);
    mkdirSync(p, { recursive: true, mode: 0o700 });
    env[name] = p;
  }
  return { dir, env, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Starts `kestrine --serve` and resolves with {url, stop} once it prints its launch line.
 * A restart that must find the page's web storage again passes the first run's `port`.
 */
export async function startServer(profile, { timeoutMs = 30000, port } = {}) {
  const bin = binaryPath();
  if (!existsSync(bin)) throw new Error(`no binary at ${bin}; build it first (make build-test)`);
  const child = spawn(bin, ['--serve', ...(port ? ['--port', String(port)] : [])], {
    env: { ...process.env, ...profile.env, DISPLAY: '', WAYLAND_DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  let url;
  try {
    url = await new Promise((resolveUrl, reject) => {
      const timer = setTimeout(() => reject(new Error(`no launch line within ${timeoutMs} ms; stderr: ${err}`)), timeoutMs);
      child.stdout.on('data', (d) => {
        out += d;
        const m = LAUNCH_LINE.exec(out);
        if (m) { clearTimeout(timer); resolveUrl(m[1]); }
      });
      child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`kestrine exited (${code}) before serving; stderr: ${err}`)); });
    });
  } catch (e) {
    // Never leave a half-started server behind.
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    throw e;
  }
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await once(child, 'exit');
    clearTimeout(timer);
  };
  return { url, stop, stderr: () => err };
}

/** Headless Chromium with its own user-data folder inside the profile. */
export async function openBrowser(profile) {
  const userData = join(profile.dir, 'chromium');
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  return context;
}

/** Binary, browser and page for one test; `close` tears everything down. */
export async function launchApp() {
  const profile = makeProfile();
  let server;
  let context;
  try {
    server = await startServer(profile);
    context = await openBrowser(profile);
    const page = context.pages()[0] ?? await context.newPage();
    const consoleLines = [];
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => consoleLines.push(`pageerror: ${e.message}`));
    return {
      profile, server, context, page, consoleLines,
      origin: new URL(server.url).origin,
      close: async () => {
        await context.close().catch(() => {});
        await server.stop().catch(() => {});
        profile.cleanup();
      },
    };
  } catch (e) {
    await context?.close().catch(() => {});
    await server?.stop().catch(() => {});
    profile.cleanup();
    throw e;
  }
}

/** Opens the launch URL and waits until the splash has gone; returns the page. */
export async function openFirstScreen(app, { timeout = 30000 } = {}) {
  await app.page.goto(app.server.url);
  await app.page.locator('.fnw-splash').waitFor({ state: 'detached', timeout });
  await app.page.locator('[data-workspace="ready"]').waitFor({ timeout });
  return app.page;
}

/** Calls a native command from inside the page, the way the UI does. */
export function invokeFromPage(page, command, args = {}) {
  return page.evaluate(async ([cmd, a]) => {
    const boot = window.__KESTRINE__;
    const res = await fetch(boot.ipcBase + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
      body: JSON.stringify(a),
    });
    return { status: res.status, body: await res.text() };
  }, [command, args]);
}

/** Every file of that name under a folder. */
export function findFiles(dir, name) {
  const found = [];
  const walk = (d) => {
    let entries = [];
    try { entries = readdirSync(d, { withFileTypes: true }); } catch { return; }
    for (const e of entries) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name === name) found.push(p);
    }
  };
  walk(dir);
  return found;
}

export function readText(path) {
  try { return readFileSync(path, 'utf8'); } catch { return ''; }
}
