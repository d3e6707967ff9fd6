// Sends and takes with every core held by a busy loop at normal priority (one `yes` per core),
// as a musician's computer is when a browser, a sound server and a build share it:
// 1. kit sends in the real window (WebKitGTK under Xvfb) and in headless Chromium, each
//    recorded at its sound server's output monitor and decoded with the program's own
//    decoder against the dialog's exported WAV: how many decode whole (goal: every one), the
//    runs of digital silence per send, and how often the page said "interrupted";
// 2. takes through the window's virtual microphone: the 40 s PO-32 backup (all 16 patterns
//    and a quiet tone after it) and a PO-33 backup, each from a fresh window: how many read
//    whole at the first take (goal: 9 in 10).
// 3. the same kit sends under heavy mixed load: `stress-ng` with four CPU workers per core and
//    memory, cache and disk workers beside them, two x264 encodes and a compile loop, and (on a
//    device) a second audio client playing into the same device: sends whole, gaps per send,
//    lies (a broken send called sent) and false alarms (a whole send called interrupted), per
//    engine (goal: every one whole, no lie, at most one false alarm in ten); on a device, the
//    window's PO-33 restores too, judged by the gap the device heard (goal: no lie, no false alarm).
// SEND_BENCH_SENDS (default 10; 0 skips the sends), SEND_BENCH_HEAVY_SENDS (default 10; 0 skips
// the heavy row), SEND_BENCH_HEAVY_RESTORES (default 5, on a device only) and SEND_BENCH_TAKES
// (default 3; 10 for the full figure) set the counts,
// SEND_BENCH_ENGINES (default "window,chromium") which engines send. SEND_BENCH_DEVICE=pipe plays
// the window's sends on a device at a real clock (a pipe sink read as a sound card reads) and
// judges them at that device: a null sink catches up after the sound server stalls, so only a
// device shows whether the window's stall watch raises false alarms. Each line gives the load average, as other work may add to the busy loops.
// The window needs a test-hooks build (KESTRINE_WINDOW_BIN); Chromium is served by the build
// under test.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { availableParallelism, loadavg, setPriority, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { miss } from './goal.mjs';
import { useWindowBuild } from './windowBench.mjs';
import { micFile } from '../tests/e2e/po33Mic.mjs';

const servedBin = process.env.KESTRINE_BIN;
useWindowBuild('send and take under load benchmark', 'send-load.bench.mjs');
const windowBin = process.env.KESTRINE_BIN;
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'ui', 'package.json'))('playwright-core');
const { killAll, recordOutput, startPulse, startWindow } = await import('../tests/window/harness.mjs');
const { openKitSend, recordSend, silentRuns, wholeSend } = await import('../tests/window/kitSend.mjs');
const { DEVICE_SINK, HEARD_GAP_S, startPipeDevice } = await import('../tests/window/nativeOutput.mjs');
const { openRestore, playRestore } = await import('../tests/window/restoreWindow.mjs');
const { decodeSamples } = await import('../tests/window/audio.mjs');
const { monoTransferWav } = await import('../tests/window/micTake.mjs');
const { po32BackupSound, takeOnce } = await import('../tests/window/windowTake.mjs');
const { CHROMIUM_ARGS, acknowledgeFirstRun, makeProfile, startServer } = await import('../tests/e2e/harness.mjs');
const { AUDIO_PROBE, downloadsOf, readWav, waitForFile } = await import('../tests/e2e/audioProbe.mjs');
const { busyCores } = await import('../tests/support/busyCores.mjs');

const SENDS = Number(process.env.SEND_BENCH_SENDS ?? 10);
const HEAVY_SENDS = Number(process.env.SEND_BENCH_HEAVY_SENDS ?? 10);
const HEAVY_RESTORES = Number(process.env.SEND_BENCH_HEAVY_RESTORES ?? 5);
const TAKES = Number(process.env.SEND_BENCH_TAKES ?? 3);
const ENGINES = (process.env.SEND_BENCH_ENGINES ?? 'window,chromium').split(',');
const ON_DEVICE = process.env.SEND_BENCH_DEVICE === 'pipe';
const cores = availableParallelism();
const dir = mkdtempSync(join(tmpdir(), 'kestrine-send-load-'));

/** The machine's load averages (1, 5 and 15 min), as `uptime` prints them. */
const loadNow = () => loadavg().map((l) => l.toFixed(1)).join(', ');

/** Process groups still running in the background, killed at exit. */
const running = new Set();
process.on('exit', () => running.forEach((stop) => stop()));

/** Runs a command in a process group of its own at normal priority; answers a stop for the group. */
function background(cmd, args) {
  const proc = spawn(cmd, args, { stdio: 'ignore', detached: true });
  proc.on('error', () => {});
  try {
    setPriority(proc.pid, 0);
  } catch {}
  const stop = () => {
    running.delete(stop);
    try {
      process.kill(-proc.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  };
  running.add(stop);
  return stop;
}

/**
 * Heavy mixed load: four CPU workers per core, memory, cache and disk workers, two x264 encodes
 * (where ffmpeg has it) and a compile loop; null where stress-ng is missing.
 */
function stressNg() {
  if (spawnSync('stress-ng', ['--version']).error) return null;
  const temp = join(dir, 'stress');
  mkdirSync(temp, { recursive: true });
  const stops = [background('stress-ng', ['--cpu', String(4 * cores), '--vm', '8', '--vm-bytes', '768M', '--cache', '8', '--hdd', '4',
    '--temp-path', temp, '--timeout', '0', '--quiet'])];
  if (/libx264/.test(spawnSync('ffmpeg', ['-hide_banner', '-encoders']).stdout?.toString() ?? '')) {
    for (let i = 0; i < 2; i++) {
      stops.push(background('ffmpeg', ['-nostdin', '-loglevel', 'quiet', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=30',
        '-c:v', 'libx264', '-preset', 'medium', '-f', 'null', '-']));
    }
  }
  const source = join(temp, 'compiled.cpp');
  writeFileSync(source, '#include <map>\n#include <regex>\n#include <string>\n'
    + 'int count(const std::string& s) { std::map<std::string, int> m; for (std::sregex_iterator i(s.begin(), s.end(), std::regex("\\\\w+")), e; i != e; ++i) m[i->str()]++; return int(m.size()); }\n');
  stops.push(background('sh', ['-c', 'while :; do c++ -O2 -std=c++20 -c "$0" -o "$0.o"; done', source]));
  return { stop: () => stops.forEach((stop) => stop()) };
}

/** A second audio client playing quiet noise (-80 dBFS) at 48 kHz into the window's device, as another program would. */
function secondClient(win) {
  const noise = join(dir, 'second-client.raw');
  const frames = 48000 * 10;
  const samples = new Float32Array(frames * 2).map(() => (Math.random() * 2 - 1) * 1e-4);
  writeFileSync(noise, new Uint8Array(samples.buffer));
  return background('sh', ['-c', 'while :; do pacat --playback --raw --format=float32le --rate=48000 --channels=2 -d "$1" --server "$2" "$0" || sleep 1; done',
    noise, DEVICE_SINK, win.pulse.server]);
}

function report(what, results, { heavy = false } = {}) {
  const whole = results.filter((r) => r.whole).length;
  const said = results.filter((r) => r.phase === 'interrupted').length;
  const unsaid = results.filter((r) => !r.whole && r.phase === 'done').length;
  const falseAlarms = results.filter((r) => r.whole && r.phase === 'interrupted').length;
  if (heavy) {
    console.log(
      `${what}, heavy mixed load (stress-ng, two x264 encodes, a compile loop${ON_DEVICE && what.includes('window') ? ', a second audio client into the device' : ''}; load average ${loadNow()}): ${whole} of ${results.length} sends whole at the monitor; ` +
        `gaps per send: ${results.map((r) => r.gaps).join(', ')}; ` +
        (results.some((r) => r.gapS !== undefined) ? `gap the device heard per send (ms): ${results.map((r) => (r.gapS * 1000).toFixed(1)).join(', ')}; ` : '') +
        `ended: ${results.map((r) => `${r.phase}${r.whole ? '' : ' (broken)'}`).join(', ')}; ` +
        `lies (a broken send called sent): ${unsaid}; ` +
        `false alarms (a whole send called interrupted): ${falseAlarms}; ` +
        `goal all whole${miss(whole === results.length)}; goal no lie${miss(unsaid === 0)}; ` +
        `goal at most 1 false alarm in 10${miss(falseAlarms <= Math.max(1, Math.floor(results.length / 10)))}`,
    );
    return;
  }
  console.log(
    `${what}, every core busy (${cores} loops): ${whole} of ${results.length} sends decoded whole at the monitor; ` +
      `silent gaps per send: ${results.map((r) => r.gaps).join(', ')}; the page said "interrupted" ${said} time(s), ` +
      `"Played in Full" over a broken send ${unsaid} time(s), "interrupted" over a whole send ${falseAlarms} time(s); ` +
      `goal all whole${miss(whole === results.length)}; goal no broken send called whole${miss(unsaid === 0)}; ` +
      `goal no whole send called interrupted${miss(falseAlarms === 0)}`,
  );
}

async function windowSends(count = SENDS, heavy = false) {
  const win = await startWindow();
  let stopClient = null;
  try {
    const { dialog, reference } = await openKitSend(win);
    const device = ON_DEVICE ? await startPipeDevice(win) : null;
    if (device && heavy) stopClient = secondClient(win);
    const results = [];
    for (let i = 0; i < count; i++) {
      const heard = device?.record();
      const sent = await recordSend(win, dialog, reference);
      if (!heard) {
        results.push(sent);
        continue;
      }
      const { samples: played, gapS } = await heard.stopHeard();
      results.push({ phase: sent.phase, whole: wholeSend(await decodeSamples(win, played), reference), gaps: silentRuns(played), gapS });
    }
    stopClient?.();
    device?.close();
    report(`Kit sends in the window${device ? ' on a device at a real clock' : ''}`, results, { heavy });
  } finally {
    stopClient?.();
    await win.close();
  }
}

/** PO-33 restores in the window on a device at a real clock beside a second audio client, judged by the gap the device heard. */
async function windowRestores(count) {
  const win = await startWindow();
  let stopClient = null;
  try {
    await openRestore(win, dir);
    const device = await startPipeDevice(win);
    stopClient = secondClient(win);
    const results = [];
    for (let i = 0; i < count; i++) {
      const heard = device.record();
      const played = await playRestore(win);
      const { gapS } = await heard.stopHeard();
      results.push({ state: played.state, gapS });
    }
    stopClient();
    device.close();
    const whole = results.filter((r) => r.gapS < HEARD_GAP_S).length;
    const lies = results.filter((r) => r.gapS >= HEARD_GAP_S && r.state !== 'interrupted').length;
    const falseAlarms = results.filter((r) => r.gapS < HEARD_GAP_S && r.state === 'interrupted').length;
    console.log(
      `PO-33 restores in the window on a device at a real clock, heavy mixed load and a second audio client (load average ${loadNow()}): `
        + `${whole} of ${results.length} heard without a gap; gap heard per restore (ms): ${results.map((r) => (r.gapS * 1000).toFixed(1)).join(', ')}; `
        + `ended: ${results.map((r) => r.state).join(', ')}; lies (a gap called finished): ${lies}; false alarms (no gap called interrupted): ${falseAlarms}; `
        + `goal no lie${miss(lies === 0)}; goal no false alarm${miss(falseAlarms === 0)}`,
    );
  } finally {
    stopClient?.();
    await win.close();
  }
}

/** Chromium with its sound going to a sound server of its own (Playwright mutes it unless asked not to). */
async function chromiumSends(count = SENDS, heavy = false) {
  const profile = makeProfile();
  acknowledgeFirstRun(profile);
  const pulse = await startPulse(profile, process.env);
  const env = { ...process.env, PULSE_SERVER: pulse.server };
  process.env.KESTRINE_BIN = servedBin || windowBin;
  const server = await startServer(profile);
  process.env.KESTRINE_BIN = windowBin;
  const context = await chromium.launchPersistentContext(join(profile.dir, 'chromium'), {
    executablePath: '/usr/bin/chromium', headless: true, env, ignoreDefaultArgs: ['--mute-audio'],
    args: [...CHROMIUM_ARGS, '--autoplay-policy=no-user-gesture-required'],
  });
  try {
    await context.addInitScript(AUDIO_PROBE);
    const page = context.pages()[0] ?? await context.newPage();
    page.setDefaultTimeout(60000);
    await page.setViewportSize({ width: 1300, height: 1000 });
    await page.goto(server.url);
    await page.locator('[data-workspace="ready"]').waitFor();
    await page.goto(new URL('/transfer', server.url).href);
    await page.getByTestId('transfer').waitFor();
    await page.getByRole('button', { name: 'Send to PO-32', exact: true }).first().click();
    const dialog = page.getByTestId('send-dialog');
    const inDialog = (name) => page.getByRole('dialog').getByRole('button', { name, exact: true });
    await page.waitForFunction(() => {
      const b = [...document.querySelectorAll('[role="dialog"] button')].find((x) => x.textContent.trim() === 'Play Transfer');
      return b && !b.disabled && !b.hasAttribute('data-loading');
    });
    mkdirSync(downloadsOf(profile), { recursive: true });
    await inDialog('Export WAV').click();
    const file = await waitForFile(downloadsOf(profile), 'po32-kit.wav', 30000);
    const decode = (samples) => page.evaluate(async (s) => {
      const boot = window.__KESTRINE__;
      const res = await fetch(`${boot.ipcBase}po32_decode_transfer`, {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
        body: JSON.stringify({ samples: s, sampleRate: 44100 }),
      });
      return { status: res.status, body: await res.json() };
    }, Array.from(samples));
    const reference = (await decode(readWav(file).samples)).body;
    const results = [];
    for (let i = 0; i < count; i++) {
      const output = await recordOutput({ env });
      await inDialog(i === 0 ? 'Play Transfer' : 'Play Again').click();
      await page.locator('[data-testid="send-dialog"][data-phase="sending"]').waitFor();
      await page.locator('[data-testid="send-dialog"]:not([data-phase="sending"])').waitFor({ timeout: 120000 });
      const phase = await dialog.getAttribute('data-phase');
      await new Promise((r) => setTimeout(r, 1000));
      const recorded = await output.stop();
      const decoded = await decode(recorded);
      results.push({ phase, whole: wholeSend(decoded, reference), gaps: silentRuns(recorded) });
    }
    report('Kit sends in Chromium', results, { heavy });
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    profile.cleanup();
  }
}


async function takes(what, screen, wav) {
  const ends = [];
  const gaps = [];
  for (let i = 0; i < TAKES; i++) {
    try {
      const { end, take } = await takeOnce(screen, wav);
      const counted = take?.watch?.gaps ?? null;
      gaps.push(counted ?? '?');
      ends.push(end === 'done' ? 'whole' : `${end}${counted ? ` (${counted} input gap(s))` : ''}`);
    } catch (e) {
      gaps.push('?');
      ends.push(`unmeasured: ${e.message.split('\n')[0].slice(0, 80)}`);
    }
  }
  const whole = ends.filter((e) => e === 'whole').length;
  console.log(
    `${what}, every core busy (${cores} loops, load average ${loadNow()}): ${whole} of ${TAKES} takes read whole (${ends.join('; ')}); ` +
      `input gaps the page counted per take: ${gaps.join(', ')}; goal at least 9 in 10${miss(whole >= Math.ceil(TAKES * 0.9))}`,
  );
}

let load = busyCores();
try {
  for (const [engine, what, run] of SENDS > 0 ? [['window', 'window sends', windowSends], ['chromium', 'Chromium sends', chromiumSends]] : []) {
    if (!ENGINES.includes(engine)) continue;
    try {
      await run();
    } catch (e) {
      console.log(`${what} could not be measured: ${e.message.split('\n')[0]}`);
      process.exitCode = 1;
    }
  }
  load.stop();
  const heavyEngines = [['window', 'window sends under heavy load', windowSends], ['chromium', 'Chromium sends under heavy load', chromiumSends]];
  const heavyRestores = ON_DEVICE && HEAVY_RESTORES > 0;
  for (const [engine, what, run] of HEAVY_SENDS > 0 || heavyRestores ? heavyEngines : []) {
    if (!ENGINES.includes(engine)) continue;
    const stress = stressNg();
    if (!stress) {
      console.log(`${what}: skipped, stress-ng is not installed (scripts/bootstrap installs it)`);
      continue;
    }
    try {
      if (HEAVY_SENDS > 0) await run(HEAVY_SENDS, true);
      if (engine === 'window' && heavyRestores) await windowRestores(HEAVY_RESTORES);
    } catch (e) {
      console.log(`${what} could not be measured: ${e.message.split('\n')[0]}`);
      process.exitCode = 1;
    } finally {
      stress.stop();
    }
  }
  load = busyCores();
  if (TAKES > 0) {
    const po32Wav = monoTransferWav(join(dir, 'po32.wav'), await po32BackupSound(40));
    await takes('PO-32 40 s backup takes in the window', 'po32', po32Wav);
    // About 3,800 body bytes a second of backup sound: a 30 s backup.
    const po33 = micFile(dir, 'po33', ['--seed', '4'], { bytes: 114_000, before: 0.5, after: 0.5 });
    await takes('PO-33 backup takes in the window', 'po33', po33.mic);
  }
} catch (e) {
  console.log(`send and take under load benchmark could not measure: ${e.message.split('\n')[0]}`);
  process.exitCode = 1;
} finally {
  load.stop();
  killAll();
  rmSync(dir, { recursive: true, force: true });
}
