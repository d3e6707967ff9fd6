// Every core held by a busy loop at normal priority, as a desktop is when a browser, a sound
// server and a build share it: one `yes` per core at nice 0 (the window harness raises its own
// priority, and its children would inherit that). `stop()` ends exactly the loops started here.
import { spawn } from 'node:child_process';
import { availableParallelism, setPriority } from 'node:os';

export function busyCores(count = availableParallelism()) {
  const loops = [];
  for (let i = 0; i < count; i++) {
    const loop = spawn('yes', [], { stdio: 'ignore' });
    try {
      setPriority(loop.pid, 0);
    } catch {}
    loops.push(loop);
  }
  const stop = () => {
    for (const loop of loops) if (loop.exitCode === null && loop.signalCode === null) loop.kill('SIGKILL');
  };
  process.on('exit', stop);
  return { count, stop };
}
