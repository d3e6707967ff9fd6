// The window's transfers play on the program's own stream on the sound server, which holds
// NATIVE_BUFFER_MS of sound. Holding the program still for longer than that starves the output;
// for less, the server plays on from what it holds. Holding the server itself still starves a
// device, though the stream never runs dry.
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { OUTPUT_SINK, ROOT, killGroup, pauseWebProcesses, sleep, spawnGroup, until } from './harness.mjs';
import { busyCores } from '../support/busyCores.mjs';

/** What the transfers' stream holds on the sound server (ms). */
export const NATIVE_BUFFER_MS = 2000;

/** The shortest gap a device hears as a broken transfer (s): every one at least this long is told. */
export const HEARD_GAP_S = 0.02;
/**
 * How near HEARD_GAP_S a heard gap may be for either verdict to stand (s): the device's reader
 * and the sound server's clock readings differ by a few ms.
 */
export const NEAR_THE_LINE_S = 0.004;

/** The pipe sink that stands in for a device. */
export const DEVICE_SINK = 'kestrine_device';

/** The window's program: the process named kestrine started with this window's sound server. */
export function programProcess(win) {
  const pids = readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'kestrine' && readFileSync(`/proc/${p}/environ`, 'latin1').includes(win.pulse.server);
    } catch {
      return false;
    }
  }).map(Number);
  if (pids.length !== 1) throw new Error(`expected one program of this window, found ${pids.length}`);
  return pids[0];
}

/** Holds the program still for `ms`, as a machine too busy to run it would. */
export async function pauseProgram(win, ms) {
  const pid = programProcess(win);
  process.kill(pid, 'SIGSTOP');
  try {
    await sleep(ms);
  } finally {
    process.kill(pid, 'SIGCONT');
  }
}

/** The first and last sample of sound (level -45 dBFS), or null where there is none. */
function soundBounds(samples, threshold = 10 ** -2.25) {
  let first = -1;
  let last = -1;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]) >= threshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return first < 0 ? null : { first, last };
}

/** The frames from the first to the last sample of sound (level -45 dBFS), or 0. */
export function soundSpan(samples, threshold = 10 ** -2.25) {
  const bounds = soundBounds(samples, threshold);
  return bounds ? bounds.last - bounds.first + 1 : 0;
}

/**
 * Plays a transfer with every core busy: `play(during)` starts it and runs `during()` while it
 * plays, which 3 s in holds the program still for `programMs`, then (when given) the page's
 * web processes for `pageMs`. Answers what `play` answers.
 */
export async function playStalled(win, play, { programMs, pageMs = 0 }) {
  const load = busyCores();
  try {
    return await play(async () => {
      await sleep(3000);
      await pauseProgram(win, programMs);
      if (!pageMs) return;
      await sleep(1000);
      await pauseWebProcesses(win, pageMs);
    });
  } finally {
    load.stop();
  }
}

/** Holds the window's sound server still for `ms` (SIGSTOP), as a machine too busy to run it would. */
export async function stallSoundServer(win, ms) {
  process.kill(win.pulse.pid, 'SIGSTOP');
  try {
    await sleep(ms);
  } finally {
    process.kill(win.pulse.pid, 'SIGCONT');
  }
}

/**
 * A device at a real clock as the window's output: a pipe sink on its sound server, read by
 * tests/support/pipeDevice.mjs, made the default output. A null sink catches up after the server
 * stalls and plays no gap; a device does not. `record()` starts hearing what the device plays
 * and answers `{ stop(), stopHeard() }`: `stop()` answers it as mono samples, `stopHeard()` as
 * `{ samples, gapS, gaps }` with the seconds of gap the device played (where its pipe ran short)
 * inside the sound it heard since `record()`, and each gap (`atS` into the recording, `frames` long). `close()` gives the null sink back.
 */
export async function startPipeDevice(win) {
  const fifo = join(win.profile.dir, 'device.fifo');
  const out = join(win.profile.dir, 'device.raw');
  const gaps = join(win.profile.dir, 'device.gaps');
  writeFileSync(out, '');
  writeFileSync(gaps, '');
  const module = win.pulse.pactl('load-module', 'module-pipe-sink', `file=${fifo}`, `sink_name=${DEVICE_SINK}`,
    'format=float32le', 'rate=44100', 'channels=2').trim();
  const reader = spawnGroup(process.execPath, [join(ROOT, 'tests', 'support', 'pipeDevice.mjs'), fifo, out, gaps], { stdio: 'ignore' });
  win.pulse.pactl('set-default-sink', DEVICE_SINK);
  const size = () => statSync(out).size;
  await until(() => size() > 0, 10000, 'the device to play');
  return {
    record() {
      const from = size();
      const stop = async () => {
        // What the sound server still held plays out first.
        await sleep(500);
        const bytes = readFileSync(out).subarray(from);
        return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + Math.floor(bytes.length / 4) * 4));
      };
      return {
        stop,
        async stopHeard() {
          const samples = await stop();
          const first = from / 4;
          // Only gaps inside the transfer's sound count: the device also plays before and after it.
          const sounding = soundBounds(samples);
          const log = readFileSync(gaps);
          const heard = [];
          for (let i = 0; i + 8 <= log.length; i += 8) {
            const at = log.readUInt32LE(i);
            if (!sounding || at < first + sounding.first || at > first + sounding.last) continue;
            const frames = log.readUInt32LE(i + 4);
            const last = heard.at(-1);
            // The device's ticks split one gap into several; those within 10 ms of each other are one.
            if (last && at <= last.end + 441) {
              last.frames += frames;
              last.end = at + frames;
            } else {
              heard.push({ at, end: at + frames, frames });
            }
          }
          return {
            samples,
            gapS: heard.reduce((n, g) => n + g.frames, 0) / 44100,
            gaps: heard.map((g) => ({ atS: (g.at - first) / 44100, frames: g.frames })),
          };
        },
      };
    },
    close() {
      win.pulse.pactl('set-default-sink', OUTPUT_SINK);
      killGroup(reader.pid);
      win.pulse.pactl('unload-module', module);
    },
  };
}
