// Shared set-up for browser end-to-end tests: the real binary over loopback in a
// throw-away profile, and headless Chromium driven through playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { once } from 'node:events';
import { after } from 'node:test';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(join(root, 'ui', 'package.json'));
const { chromium } = require('playwright-core');

export const binaryPath = () => process.env.KESTRINE_BIN || join(root, 'build', 'kestrine');

/**
 * The browser the tests drive: Chromium's headless shell, the same engine and page as the full
 * browser without its desktop layers, which costs less CPU per test on two busy cores. Only the
 * full browser fetches a page's web manifest; a test about that asks for
 * `launchApp({ fullBrowser: true })`.
 */
export const HEADLESS_SHELL = '/usr/bin/chromium-headless-shell';
export const FULL_CHROMIUM = '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const LAUNCH_LINE = /^kestrine: serving at (http:\/\/127\.0\.0\.1:\d+\/\?launch=\S+)$/m;

/** A fresh profile: every XDG folder in one temporary directory. */
/**
 * A throw-away profile: a returning user's (first run acknowledged, usage reports decided)
 * unless `firstRun: 'fresh'` or `prompts: 'fresh'` asks for a profile that has not done so.
 */
export function makeProfile({ firstRun = 'acknowledged', prompts = 'settled' } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kestrine-e2e-'));
  const env = {};
  for (const [name, sub] of [['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'], ['XDG_CACHE_HOME', 'cache'],
    ['XDG_STATE_HOME', 'state'], ['XDG_RUNTIME_DIR', 'run'], ['HOME', 'home']]) {
    const p = join(dir, sub);
    mkdirSync(p, { recursive: true, mode: 0o700 });
    env[name] = p;
  }
  const profile = { dir, env, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
  if (firstRun === 'acknowledged') acknowledgeFirstRun(profile);
  if (prompts === 'settled') settlePrompts(profile);
  return profile;
}

export const APP_ID = 'com.fenwright.kestrine';

/** The application-data folder of a profile, where the store files live. */
export const appDataDir = (profile) => join(profile.env.XDG_DATA_HOME, APP_ID);

/** Writes a store file the way the store plugin keeps it (a JSON object). */
export function seedStoreFile(profile, name, values) {
  mkdirSync(appDataDir(profile), { recursive: true });
  writeFileSync(join(appDataDir(profile), name), JSON.stringify(values, null, 2));
}

/**
 * Usage reports already decided (declined), so no prompt the user did not ask for covers
 * the page; tests of the prompts themselves launch with `prompts: 'fresh'`.
 */
export function settlePrompts(profile) {
  seedStoreFile(profile, 'analytics.dat', {
    consent: {
      version: 1, usage: false, crashReports: false, analyticsId: '00000000-0000-4000-8000-000000000000',
      decidedAt: '2025-01-01T00:00:00.000Z', source: 'settings',
    },
  });
}

/** The first run already acknowledged, as a returning user's profile has it. */
export function acknowledgeFirstRun(profile) {
  seedStoreFile(profile, 'first-run.dat', { po_first_run_ack: { version: 1, acknowledgedAt: '2025-01-01T00:00:00.000Z' } });
}

/** Starts `kestrine --serve` and resolves with {url, stop} once it prints its launch line. */
export async function startServer(profile, { timeoutMs = 30000, env = {}, port } = {}) {
  const bin = binaryPath();
  if (!existsSync(bin)) throw new Error(`no binary at ${bin}; build it first (make build-test)`);
  const child = spawn(bin, port ? ['--serve', '--port', String(port)] : ['--serve'], {
    env: { ...process.env, ...profile.env, ...env, DISPLAY: '', WAYLAND_DISPLAY: '' },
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

/** Headless Chromium with its own user-data folder inside the profile (`full`: the full browser). */
export async function openBrowser(profile, { full = false } = {}) {
  const userData = join(profile.dir, 'chromium');
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: full ? FULL_CHROMIUM : HEADLESS_SHELL,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  return context;
}

/** The browser a file's tests share, once the file asked for one (`shareBrowserInFile`). */
let shared = null;
let sharing = false;

/**
 * Lets every `launchApp` of the calling test file open a fresh context in one headless
 * Chromium, instead of starting and stopping a browser of its own for each test (seconds
 * each on two busy cores). A context has its own cookies and web storage, kept in memory
 * for the test. A test that needs what only a browser profile on disk gives (its files in
 * the profile, records kept across a browser restart) asks for `launchApp({ ownBrowser: true })`.
 * Call once at the top of the file; the browser closes after the file's last test.
 */
export function shareBrowserInFile() {
  sharing = true;
  after(async () => {
    const browser = await shared?.catch(() => null);
    shared = null;
    await browser?.close().catch(() => {});
  });
}

async function newContext(profile, ownBrowser, fullBrowser) {
  if (!sharing || ownBrowser || fullBrowser) return openBrowser(profile, { full: fullBrowser });
  let browser = await shared?.catch(() => null);
  if (!browser?.isConnected()) {
    shared = chromium.launch({ executablePath: HEADLESS_SHELL, headless: true, args: CHROMIUM_ARGS });
    browser = await shared;
  }
  return browser.newContext();
}

/**
 * Binary, browser and page for one test; `close` tears everything down, `restart` starts
 * the binary again on the same port and profile. The first run counts as acknowledged
 * unless `firstRun: 'fresh'` asks for a profile that has never started; `env` adds
 * variables for the binary (the dialog queue and opener log seams).
 */
/** `beforeStart(profile)` may write files into the profile before the program first reads it. */
export async function launchApp({ firstRun = 'acknowledged', env = {}, prompts = 'settled', beforeStart, ownBrowser = false, fullBrowser = false } = {}) {
  const profile = makeProfile({ firstRun, prompts });
  beforeStart?.(profile);
  let server;
  let context;
  try {
    server = await startServer(profile, { env });
    context = await newContext(profile, ownBrowser, fullBrowser);
    if (prompts === 'settled') {
      // The e-mail card was dismissed once already, as a returning user's would be.
      await context.addInitScript(() => {
        try {
          if (localStorage.getItem('po_email_capture_dismissed') === null) localStorage.setItem('po_email_capture_dismissed', 'true');
        } catch {
          // Storage refused: the card may come up, and the test sees it.
        }
      });
    }
    const page = context.pages()[0] ?? await context.newPage();
    const consoleLines = [];
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => consoleLines.push(`pageerror: ${e.message}`));
    const app = {
      profile, server, context, page, consoleLines,
      origin: new URL(server.url).origin,
      close: async () => {
        await context.close().catch(() => {});
        await app.server.stop().catch(() => {});
        profile.cleanup();
      },
      restart: async () => {
        await app.server.stop();
        app.server = await startServer(profile, { env, port: Number(new URL(app.server.url).port) });
        return app.server;
      },
    };
    return app;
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

/** Moves the page to an in-app address the way the app's own links do. */
export async function goTo(page, path) {
  await page.evaluate((p) => {
    history.pushState(null, '', p);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, path);
}

/** Goes to a route inside the running page and waits until the address shows it. */
export async function goToRoute(page, path) {
  await goTo(page, path);
  await page.waitForURL((u) => u.pathname === path);
}

/**
 * Answers an element's box once it has stayed put for five frames: after a resize, or a
 * notice that moves when a dialog closes, a busy machine's click would land where it was.
 */
export async function settledBox(locator) {
  await locator.evaluate((el) => new Promise((resolve, reject) => {
    let last = '';
    let same = 0;
    let frames = 0;
    const check = () => {
      const r = el.getBoundingClientRect();
      const now = `${r.x},${r.y},${r.width},${r.height}`;
      same = now === last ? same + 1 : 0;
      last = now;
      if (same >= 5) resolve();
      else if (++frames > 600) reject(new Error(`the layout never settled (last box ${now})`));
      else requestAnimationFrame(check);
    };
    check();
  }));
  return locator.boundingBox();
}

/** Polls `fn` until it answers something truthy; throws naming `what`. */
export async function until(fn, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
