// The real desktop window under Xvfb: shown at its minimum size with its title, the
// embedded UI drawn (a screenshot that is not blank), the session log written, and a
// second launch handed over to the running copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, existsSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const BIN = process.env.KESTRINE_BIN || join(process.cwd(), 'build/kestrine');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every process this file starts runs in its own process group, killed as a whole so
// that nothing outlives the test and keeps the runner waiting.
const groups = new Set();
function spawnGroup(cmd, args, options) {
  const child = spawn(cmd, args, { ...options, detached: true });
  groups.add(child.pid);
  child.on('exit', () => groups.delete(child.pid));
  return child;
}
function killAll() {
  for (const pid of groups) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {}
  }
}
process.on('exit', killAll);
setTimeout(() => {
  killAll();
  process.exit(1);
}, 170000).unref();

async function until(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Xvfb picks a free display itself and tells it on file descriptor 3.
async function startXvfb() {
  const xvfb = spawnGroup('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  xvfb.stdio[3].on('data', (d) => (text += d));
  await until(() => /\d+\n/.test(text), 15000, 'Xvfb');
  return `:${text.trim()}`;
}

function env(display, root) {
  return {
    ...process.env,
    DISPLAY: display,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'run'),
    HOME: root,
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
    NO_AT_BRIDGE: '1',
  };
}

function findWindow(display) {
  try {
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { env: { ...process.env, DISPLAY: display } }).toString();
    const line = tree.split('\n').find((l) => /^\s*0x[0-9a-f]+ "Kestrine":/.test(l));
    if (!line) return null;
    const id = line.trim().split(' ')[0];
    const info = execFileSync('xwininfo', ['-id', id], { env: { ...process.env, DISPLAY: display } }).toString();
    if (!/Map State: IsViewable/.test(info)) return null;
    const width = Number(/Width: (\d+)/.exec(info)[1]);
    const height = Number(/Height: (\d+)/.exec(info)[1]);
    return { id, width, height };
  } catch {
    return null;
  }
}

test('desktop window, session log and second-launch hand-over', { timeout: 120000 }, async (t) => {
  const root = mkdtempSync(join(tmpdir(), 'kestrine-desktop-'));
  t.after(killAll);
  const display = await startXvfb();
  const e = env(display, root);
  mkdirSync(e.XDG_RUNTIME_DIR, { mode: 0o700 });
  // A decoder reporting another interface version must not stop the program.
  const app = spawnGroup('dbus-run-session', ['--', BIN], {
    env: { ...e, KESTRINE_TEST_VORLIG_ABI: '2' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  app.stdout.on('data', (d) => (stdout += d));
  app.stderr.on('data', () => {});

  const win = await until(() => findWindow(display), 30000, 'the main window');
  assert.equal(win.width, 1200);
  assert.equal(win.height, 700);

  // The page draws: a screenshot of the window is not one flat colour.
  const shot = join(root, 'window.png');
  let stddev = 0;
  await until(() => {
    try {
      execFileSync('import', ['-window', win.id, shot], { env: { ...process.env, DISPLAY: display } });
      stddev = Number(execFileSync('/usr/bin/convert', [shot, '-format', '%[fx:standard_deviation]', 'info:']).toString());
      return stddev > 0.02;
    } catch {
      return false;
    }
  }, 30000, 'a drawn page');
  assert.ok(stddev > 0.02);

  // The window is at least 1200 px wide, so the frame is expanded with its sidebar: once the
  // splash has gone, the sidebar's edge is a rule down the window 248 px from its left.
  const column = (x) => Number(execFileSync('/usr/bin/convert', [shot, '-crop', `1x500+${x}+120`, '+repage', '-colorspace', 'gray', '-format', '%[fx:mean]', 'info:']).toString());
  const sidebarEdge = () => {
    const [left, edge, right] = [240, 247, 256].map(column);
    return Math.abs(edge - left) > 0.02 && Math.abs(edge - right) > 0.02;
  };
  await until(() => {
    try {
      execFileSync('import', ['-window', win.id, shot], { env: { ...process.env, DISPLAY: display } });
      return sidebarEdge();
    } catch {
      return false;
    }
  }, 30000, 'the sidebar frame');
  // Again once the splash has faded out, for the picture kept below.
  await sleep(1500);
  execFileSync('import', ['-window', win.id, shot], { env: { ...process.env, DISPLAY: display } });
  assert.ok(sidebarEdge(), 'the sidebar frame after the splash');
  if (process.env.KESTRINE_DESKTOP_SHOT) execFileSync('cp', [shot, process.env.KESTRINE_DESKTOP_SHOT]);

  const logDir = join(root, 'data');
  const log = await until(() => {
    for (const dirent of readdirSync(logDir, { recursive: true })) {
      if (String(dirent).endsWith('session.log')) return join(logDir, String(dirent));
    }
    return null;
  }, 10000, 'session.log');
  const origins = ['kestrine-app://localhost', 'http://localhost', 'http://localhost:1422'];
  const text = await until(() => {
    const t = readFileSync(log, 'utf8');
    return origins.every((o) => t.includes(`granted for ${o}\n`)) ? t : null;
  }, 10000, 'the microphone grants');
  const lines = text.split('\n').filter(Boolean);
  for (const line of lines) assert.match(line, /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(INFO|WARN|ERROR)\] /);
  const abi = lines.filter((l) => l.includes('does not match the binding'));
  assert.equal(abi.length, 1);
  assert.match(abi[0], /\[app_lib::po33\]\[ERROR\] vorlig ABI 2 does not match the binding \(3\); PO-33 disabled$/);
  for (const o of origins) {
    assert.ok(lines.some((l) => l.endsWith(`[app_lib][INFO] WebView2 microphone permission granted for ${o}`)), o);
  }

  // A second launch hands over and ends with 0 without a window of its own.
  const second = spawnGroup('dbus-run-session', ['--', BIN, 'kestrine://auth?code=1'], { env: e, stdio: 'ignore' });
  const code = await new Promise((r) => second.on('exit', r));
  assert.equal(code, 0);
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { env: { ...process.env, DISPLAY: display } }).toString();
  assert.equal(tree.split('\n').filter((l) => /^\s*0x[0-9a-f]+ "Kestrine":/.test(l)).length, 1);
  assert.ok(existsSync(join(root, 'window.png')));
});
