// The real window driven over WebDriver: Xvfb, WebKitWebDriver and `build/kestrine --automation`
// in a throw-away profile, with the dialog and opener stand-ins. Every process started here
// runs in a process group of its own, killed as a whole when the test file ends.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, writeFileSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { setPriority } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { makeProfile, appDataDir, seedStoreFile } from '../e2e/harness.mjs';

export { makeProfile, appDataDir, seedStoreFile };

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BIN = process.env.KESTRINE_BIN || join(ROOT, 'build', 'kestrine');
export const DRIVER = process.env.KESTRINE_WEBDRIVER || '/usr/bin/WebKitWebDriver';
const require = createRequire(join(ROOT, 'ui', 'package.json'));
const webdriver = require('selenium-webdriver');
export const { By, Key } = webdriver;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- processes ------------------------------------------------------------------------

const groups = new Set();
export function spawnGroup(cmd, args, options) {
  const child = spawn(cmd, args, { ...options, detached: true });
  groups.add(child.pid);
  child.on('exit', () => groups.delete(child.pid));
  // A program that is not installed is named by the wait that needs it.
  child.on('error', (e) => { child.spawnError = e; });
  // Nothing started here keeps the test process alive: at its exit every group is killed.
  child.unref();
  for (const s of child.stdio) s?.unref?.();
  return child;
}
export function killGroup(pid) {
  try {
    process.kill(-pid, 'SIGKILL');
  } catch {}
  groups.delete(pid);
}
/** Kills every process group this file started (Xvfb, drivers, windows, their helpers). */
export function killAll() {
  for (const pid of [...groups]) killGroup(pid);
}
process.on('exit', killAll);

// The window records and plays sound in real time: where the system allows it, everything
// this file starts (inherited from this thread) runs ahead of ordinary work sharing the cores.
export const WINDOW_NICE = -10;
let favoured = false;
try {
  setPriority(WINDOW_NICE);
  favoured = true;
} catch {}

/**
 * The window's processes start without the right to real-time scheduling, as on a user's
 * desktop without a real-time broker: WebKit promotes its main thread to real time while
 * a page records (where it may), and a busy main thread then starves the capture pipeline's
 * ordinary threads. Only a process that may raise priorities holds that right to drop.
 */
function withoutRealtime(cmd, args) {
  return favoured ? ['setpriv', ['--bounding-set=-sys_nice', '--inh-caps=-sys_nice', '--', cmd, ...args]] : [cmd, args];
}
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => { killAll(); process.exit(1); });

/** Polls `fn` (sync or async) until it answers something truthy; throws naming `what`. */
export async function until(fn, ms = 10000, what = 'a condition') {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(100);
  }
}

/** An XPath string literal of any text. */
export function xpathLiteral(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat(${text.split("'").map((p) => `'${p}'`).join(`, "'", `)})`;
}

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

let display;
/** One Xvfb per test file; it picks a free display itself and tells it on descriptor 3. */
export async function startXvfb() {
  if (display) return display;
  const xvfb = spawnGroup('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  xvfb.stdio[3].on('data', (d) => (text += d));
  await until(() => /\d+\n/.test(text), 15000, 'Xvfb');
  display = `:${text.trim()}`;
  return display;
}

function requireTools() {
  if (!existsSync(DRIVER)) {
    throw new Error(`WebKitWebDriver not found at ${DRIVER}: install the Debian package webkit2gtk-driver (scripts/bootstrap does)`);
  }
  if (!existsSync(BIN)) throw new Error(`no binary at ${BIN}; build it with test hooks first (make build-test)`);
  // A release build refuses --automation and WebKitWebDriver would wait for it forever.
  if (automationRefused === undefined) {
    try {
      execFileSync(BIN, ['--automation', '--version'], { stdio: 'pipe', timeout: 20000 });
      automationRefused = false;
    } catch (e) {
      automationRefused = /--automation is not available/.test(String(e.stderr ?? ''));
    }
  }
  if (automationRefused) throw new Error(`${BIN} is a build without test hooks: the window suites need one (make build-test)`);
}
let automationRefused;

// ---- the window -------------------------------------------------------------------------

const CAPABILITIES = () => ({
  browserName: 'kestrine',
  'webkitgtk:browserOptions': { binary: BIN, args: ['--automation'] },
});

/** The page is up: the splash has gone and the frame (or the first-run welcome) is drawn. */
async function waitForFirstScreen(driver, ms) {
  await until(() => driver.executeScript(() => {
    if (document.querySelector('.fnw-splash')) return false;
    if (document.querySelector('[role="dialog"]')) return true;
    // The start route's redirect is an effect of the first render: a route changed before it
    // ran would be undone by it.
    return !!document.querySelector('[data-workspace="ready"]') && location.pathname !== '/';
  }), ms, 'the first screen');
}

/**
 * Starts a window in a throw-away profile and answers a handle:
 *  - `driver`: the selenium-webdriver session; `profile` (as the e2e harness makes it), `env`;
 *  - `find(testid)`, `click(testid)`, `text(testid)`, `exists(testid)`;
 *  - `exec(fn, ...args)` / `execAsync(fn, ...args)`: run in the page (async: `fn` gets a done callback last);
 *  - `go(path)`: the in-app route, as the app's own links change it;
 *  - `answerDialog(pathOrNull)`: the next native dialog's answer; `openerLog()`: what the opener would open;
 *  - `closeWindow({clickFirst, twice})`: closes the window as a user would (after clicking `clickFirst`
 *    in the same task; `twice` asks a second time at once) and waits for the program to end;
 *  - `startAgain()`: the program started again in the same profile, after `closeWindow`;
 *  - `relaunch({clickFirst})`: `closeWindow` and `startAgain`;
 *  - `close()`: ends the session and everything it started.
 *  - `pulse`: the window's own sound server ({server, pid, pactl(...args)}); its default output is
 *    the null sink OUTPUT_SINK, recorded by `recordOutput(win)`.
 * Options: `firstRun`/`prompts` ('fresh' for a profile that has not done them), `env` for the
 * binary, `waitReady` (default true) to wait for the first screen, `setup(win)` run once the
 * profile and the sound server exist and before the window starts.
 */
export async function startWindow({ firstRun = 'acknowledged', prompts = 'settled', env = {}, waitReady = true, readyMs = 60000, setup } = {}) {
  requireTools();
  const dsp = await startXvfb();
  const profile = makeProfile({ firstRun, prompts });
  const dialogQueue = join(profile.dir, 'dialog-queue.jsonl');
  const openerLog = join(profile.dir, 'opener.log');
  writeFileSync(dialogQueue, '');
  const fullEnv = {
    ...process.env,
    ...profile.env,
    DISPLAY: dsp,
    WAYLAND_DISPLAY: '',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    KESTRINE_TEST_DIALOG_QUEUE: dialogQueue,
    KESTRINE_TEST_OPENER_LOG: openerLog,
    ...env,
  };
  delete fullEnv.DBUS_SESSION_BUS_ADDRESS;
  // The window's sound goes to a sound server of its own, as a desktop's would; its output
  // is a null sink whose monitor the tests record.
  const pulse = await startPulse(profile, fullEnv);
  fullEnv.PULSE_SERVER = pulse.server;

  const win = { profile, env: fullEnv, display: dsp, driver: null, driverLog: '', pulse };
  let driverProc;

  const startDriver = async () => {
    const port = await freePort();
    // A session bus of its own: the tray and the secret store find one, never the user's.
    driverProc = spawnGroup(...withoutRealtime('dbus-run-session', ['--', DRIVER, `--port=${port}`, '--host=127.0.0.1']), {
      env: fullEnv,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    driverProc.stdout.on('data', (d) => { win.driverLog += d; });
    driverProc.stderr.on('data', (d) => { win.driverLog += d; });
    const url = `http://127.0.0.1:${port}`;
    await until(async () => (await fetch(`${url}/status`)).ok, 15000, 'WebKitWebDriver');
    return url;
  };

  const startSession = async () => {
    const url = await startDriver();
    try {
      win.driver = await new webdriver.Builder().usingServer(url).withCapabilities(CAPABILITIES()).build();
      await win.driver.manage().setTimeouts({ script: 60000 });
      if (waitReady) await waitForFirstScreen(win.driver, readyMs);
      if (waitReady && prompts === 'settled') {
        // The e-mail card was dismissed once already, as a returning user's would be.
        await win.driver.executeScript(() => {
          if (localStorage.getItem('po_email_capture_dismissed') === null) localStorage.setItem('po_email_capture_dismissed', 'true');
        });
      }
    } catch (e) {
      throw new Error(`${e.message}\n--- WebKitWebDriver and window output:\n${win.driverLog.slice(-4000)}`);
    }
  };

  // The window's processes are in the driver's group; the lock of the single instance
  // is free again once none of them runs.
  const appRunning = () => {
    try {
      return execFileSync('ps', ['-o', 'comm=', '-g', String(driverProc.pid)]).toString().split('\n').some((c) => c.trim() === 'kestrine');
    } catch {
      return false;
    }
  };

  const css = (testid) => By.css(`[data-testid="${testid}"]`);
  const located = (by, ms, what) => win.driver.wait(webdriver.until.elementLocated(by), ms, `${what} not found`);
  // WebDriver clicks at the point where the element was when asked: a dialog still sliding
  // in takes the click on whatever has moved under that point. Wait until it stays put and
  // no transition on it or a parent runs (a busy page may draw no frame between two reads).
  const placed = (el) => win.exec((e) => {
    const r = e.getBoundingClientRect();
    let moving = false;
    for (let n = e; n && n.getAnimations; n = n.parentElement) {
      if (n.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity)) moving = true;
    }
    return `${r.x},${r.y},${r.width},${r.height},${moving}`;
  }, el);
  async function steady(el, ms = 15000) {
    let last = await placed(el);
    await until(async () => {
      await sleep(80);
      const now = await placed(el);
      const same = now === last && now.endsWith('false');
      last = now;
      return same;
    }, ms, 'the element to stop moving');
    return el;
  }
  Object.assign(win, {
    until,
    find: (testid, ms = 15000) => win.driver.wait(webdriver.until.elementLocated(css(testid)), ms, `[data-testid="${testid}"]`),
    async exists(testid) {
      return (await win.driver.findElements(css(testid))).length > 0;
    },
    async click(testid, ms) {
      const el = await win.find(testid, ms);
      await win.driver.wait(webdriver.until.elementIsEnabled(el), ms ?? 15000);
      await (await steady(el)).click();
      return el;
    },
    async text(testid, ms) {
      return (await win.find(testid, ms)).getText();
    },
    /** A button by its accessible name (aria-label or its text). */
    button: (name, ms = 15000) => located(By.xpath(`//button[@aria-label=${xpathLiteral(name)} or normalize-space(.)=${xpathLiteral(name)}]`), ms, `button "${name}"`),
    async clickButton(name, ms) {
      const el = await win.button(name, ms);
      await (await steady(el)).click();
      return el;
    },
    /** Waits until the page shows the text somewhere (an element's own text, whitespace folded). */
    waitText: (text, ms = 15000) => located(By.xpath(`//*[contains(normalize-space(.), ${xpathLiteral(text)}) and not(*[contains(normalize-space(.), ${xpathLiteral(text)})])]`), ms, `text "${text}"`),
    exec: (fn, ...args) => win.driver.executeScript(fn, ...args),
    execAsync: (fn, ...args) => win.driver.executeAsyncScript(fn, ...args),
    async go(path) {
      await win.exec((p) => {
        history.pushState(null, '', p);
        window.dispatchEvent(new PopStateEvent('popstate'));
      }, path);
    },
    answerDialog(answer) {
      writeFileSync(dialogQueue, `${JSON.stringify(answer)}\n`, { flag: 'a' });
    },
    openerLog() {
      try {
        return readFileSync(openerLog, 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    appRunning,
    async closeWindow({ clickFirst = null, twice = false } = {}) {
      // Closed as its close button closes it (through the window plugin): the program ends.
      // `clickFirst` (a selector) is clicked in the same task, so nothing the click starts can end first.
      await win.exec((first, times) => {
        if (first) document.querySelector(first).click();
        const boot = window.__KESTRINE__;
        for (let i = 0; i < times; i++) {
          fetch(`${boot.ipcBase}${encodeURIComponent('plugin:window|close')}`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
            body: JSON.stringify({ label: 'main' }),
          }).catch(() => {});
        }
      }, clickFirst, twice ? 2 : 1).catch(() => {});
      await until(() => !appRunning(), 20000, 'the program to end when its window closed');
      await win.driver.quit().catch(() => {});
      killGroup(driverProc.pid);
    },
    startAgain: () => startSession(),
    async relaunch(options) {
      await win.closeWindow(options);
      await startSession();
    },
    async close() {
      await win.driver?.quit().catch(() => {});
      if (driverProc) killGroup(driverProc.pid);
      killGroup(pulse.pid);
      profile.cleanup();
    },
  });

  try {
    // Sources, sinks or files the window should find when it starts.
    if (setup) await setup(win);
    await startSession();
  } catch (e) {
    if (driverProc) killGroup(driverProc.pid);
    killGroup(pulse.pid);
    profile.cleanup();
    throw e;
  }
  return win;
}

// ---- sound ----------------------------------------------------------------------------

export const OUTPUT_SINK = 'kestrine_out';

/**
 * A PulseAudio server for one profile: its socket in the profile, anonymous clients, and a
 * 44,100 Hz stereo null sink as the default output. Answers {server, pid, pactl(...args)}.
 */
export async function startPulse(profile, env) {
  const socket = join(profile.dir, 'pulse-native');
  const proc = spawnGroup('pulseaudio', [
    '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes', '--log-target=stderr',
    `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    `--load=module-null-sink sink_name=${OUTPUT_SINK} rate=44100 channels=2`,
  ], { env: { ...env, PULSE_SERVER: '' }, stdio: ['ignore', 'ignore', 'pipe'] });
  proc.stderr.on('data', () => {});
  const server = `unix:${socket}`;
  const pactl = (...args) => execFileSync('pactl', args, { env: { ...env, PULSE_SERVER: server }, timeout: 10000 }).toString();
  await until(() => {
    if (proc.spawnError) throw new Error(`pulseaudio could not start (${proc.spawnError.message}): install pulseaudio and pulseaudio-utils`);
    return existsSync(socket) && pactl('info').includes(OUTPUT_SINK);
  }, 15000, 'PulseAudio');
  return { server, pid: proc.pid, pactl };
}

/**
 * Records what the window plays: the output sink's monitor as mono 32-bit float at 44,100 Hz.
 * Resolves once the recording runs; `stop()` answers the samples.
 */
export async function recordOutput(win) {
  const rec = spawnGroup('parec', ['-d', `${OUTPUT_SINK}.monitor`, '--raw', '--format=float32le', '--rate=44100', '--channels=1', '--latency-msec=100'], {
    env: { ...win.env }, stdio: ['ignore', 'pipe', 'ignore'],
  });
  const chunks = [];
  let bytes = 0;
  rec.stdout.on('data', (d) => { chunks.push(d); bytes += d.length; });
  await until(() => bytes > 0, 10000, 'the output recording');
  const started = Date.now();
  const samples = () => {
    const b = Buffer.concat(chunks);
    return new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + Math.floor(b.length / 4) * 4));
  };
  return {
    /** The loudest sample recorded so far. */
    peak() {
      return samples().reduce((m, x) => Math.max(m, Math.abs(x)), 0);
    },
    async stop() {
      // Everything played until now has been delivered (the recorder hands it over in blocks).
      const due = ((Date.now() - started) / 1000) * 44100 * 4;
      await until(() => bytes >= due, 5000, 'the recording to catch up').catch(() => {});
      killGroup(rec.pid);
      return samples();
    },
  };
}

/** The window's web processes (they play its sound): those started with its own sound server. */
export function webProcesses(win) {
  return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces') && readFileSync(`/proc/${p}/environ`, 'latin1').includes(win.pulse.server);
    } catch {
      return false;
    }
  }).map(Number);
}

/** Holds the window's web processes still for `ms`, as a machine too busy to run them would. */
export async function pauseWebProcesses(win, ms) {
  const pids = webProcesses(win);
  if (!pids.length) throw new Error('no web process of this window found');
  for (const pid of pids) process.kill(pid, 'SIGSTOP');
  try {
    await sleep(ms);
  } finally {
    for (const pid of pids) process.kill(pid, 'SIGCONT');
  }
}

/** The profile's application-data folder's file, parsed, or null. */
export function storeFile(win, name) {
  const p = join(appDataDir(win.profile), name);
  return existsSync(p) ? JSON.parse(readFileSync(p, 'utf8')) : null;
}
