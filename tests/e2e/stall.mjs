// Holding the browser's page still from outside, as a machine too busy to run it would: its
// renderers stopped (SIGSTOP) for a while, then let go.
import { readFileSync, readdirSync } from 'node:fs';

/** The page's renderer processes: descendants of the browser started on the profile's user-data folder. */
export function renderers(profile) {
  const procs = readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map((pid) => {
    try {
      // A zygote's children rewrite their title: one string with spaces, not NUL-separated.
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'latin1').replace(/\0/g, ' ');
      const ppid = Number(readFileSync(`/proc/${pid}/stat`, 'latin1').split(') ')[1].split(' ')[1]);
      return { pid: Number(pid), ppid, cmd };
    } catch {
      return null;
    }
  }).filter(Boolean);
  const ours = new Set(procs.filter((p) => p.cmd.includes(`--user-data-dir=${profile.dir}`)).map((p) => p.pid));
  for (let grown = true; grown;) {
    grown = false;
    for (const p of procs) if (!ours.has(p.pid) && ours.has(p.ppid)) { ours.add(p.pid); grown = true; }
  }
  const found = procs.filter((p) => ours.has(p.pid) && p.cmd.includes('--type=renderer')).map((p) => p.pid);
  if (!found.length) throw new Error('no renderer of this browser found');
  return found;
}

/** Holds processes still for `ms`, as a machine too busy to run them would. */
export async function holdStill(pids, ms) {
  for (const pid of pids) process.kill(pid, 'SIGSTOP');
  try {
    await new Promise((r) => setTimeout(r, ms));
  } finally {
    for (const pid of pids) process.kill(pid, 'SIGCONT');
  }
}

