// Launch to window shown (target under 1 s, UI excluded) and second-launch hand-over to
// the running copy (target under 200 ms), under Xvfb. Reference in the same run: the
// time to start and end `true` through the same session-bus wrapper.
import { miss, median } from './goal.mjs';
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const BIN = process.env.KESTRINE_BIN || join(process.cwd(), 'build/kestrine');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const kids = [];
const killAll = () => kids.forEach((p) => { try { process.kill(-p, 'SIGKILL'); } catch {} });
process.on('exit', killAll);

function group(cmd, args, opts) {
  const c = spawn(cmd, args, { ...opts, detached: true });
  kids.push(c.pid);
  return c;
}

async function xvfb() {
  const x = group('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let t = '';
  x.stdio[3].on('data', (d) => (t += d));
  while (!/\d+\n/.test(t)) await sleep(10);
  return `:${t.trim()}`;
}

function windowShown(display) {
  try {
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { env: { ...process.env, DISPLAY: display } }).toString();
    const line = tree.split('\n').find((l) => /^\s*0x[0-9a-f]+ "Kestrine":/.test(l));
    if (!line) return false;
    const info = execFileSync('xwininfo', ['-id', line.trim().split(' ')[0]], { env: { ...process.env, DISPLAY: display } });
    return /IsViewable/.test(info.toString());
  } catch {
    return false;
  }
}

const display = await xvfb();
const launches = [];
const handovers = [];
const reference = [];
for (let round = 0; round < 3; round++) {
  const root = mkdtempSync(join(tmpdir(), 'kestrine-bench-'));
  const env = {
    ...process.env, DISPLAY: display, HOME: root, XDG_DATA_HOME: join(root, 'd'), XDG_CONFIG_HOME: join(root, 'c'),
    XDG_RUNTIME_DIR: join(root, 'r'), WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1',
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  let t0 = performance.now();
  spawnSync('dbus-run-session', ['--', 'true'], { env });
  reference.push(performance.now() - t0);

  t0 = performance.now();
  const app = group('dbus-run-session', ['--', BIN], { env, stdio: 'ignore' });
  while (!windowShown(display)) await sleep(5);
  launches.push(performance.now() - t0);

  await sleep(500);
  t0 = performance.now();
  spawnSync(BIN, ['kestrine://bench'], { env, stdio: 'ignore' });
  handovers.push(performance.now() - t0);
  try { process.kill(-app.pid, 'SIGKILL'); } catch {}
  await sleep(200);
}
const ref = median(reference);
console.log(`launch to window shown: median ${median(launches).toFixed(0)} ms (target < 1000 ms; ${(median(launches) / ref).toFixed(1)}x a bare session start of ${ref.toFixed(0)} ms)${miss(median(launches) < 1000)}`);
console.log(`second launch handed over: median ${median(handovers).toFixed(0)} ms (target < 200 ms; ${(median(handovers) / ref).toFixed(2)}x the same reference)${miss(median(handovers) < 200)}`);
killAll();
process.exit(0);
