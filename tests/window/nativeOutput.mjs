// The window's transfers play on the program's own stream on the sound server, which holds
// NATIVE_BUFFER_MS of sound. Holding the program still for longer than that starves the output;
// for less, the server plays on from what it holds.
import { readdirSync, readFileSync } from 'node:fs';
import { pauseWebProcesses, sleep } from './harness.mjs';
import { busyCores } from '../support/busyCores.mjs';

/** What the transfers' stream holds on the sound server (ms). */
export const NATIVE_BUFFER_MS = 2000;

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

/** The frames from the first to the last sample of sound (level -45 dBFS), or 0. */
export function soundSpan(samples, threshold = 10 ** -2.25) {
  let first = -1;
  let last = -1;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]) >= threshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return first < 0 ? 0 : last - first + 1;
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
