// The one log path of the user interface: cap, scrub, forward to the native log.
import { fs, isDesktopShell, log, path, type LogLevelName } from '@kestrine/native';
import { capLogText, formatLogArguments } from './cap';
import { scrubLogLine } from './scrub';

export type AppLogLevel = 'info' | 'warn' | 'error' | 'log';

export const MAX_WRITES_IN_FLIGHT = 100;

export interface LogSink {
  write(level: LogLevelName, message: string): Promise<unknown>;
}

type SinkLoader = () => Promise<LogSink>;

const defaultLoader: SinkLoader = async () => log;

interface ForwardState {
  loader: SinkLoader;
  sink: Promise<LogSink | null> | null;
  inShell: () => boolean;
  unfinished: number;
  handedOver: number;
  handingOver: boolean;
}

const state: ForwardState = {
  loader: defaultLoader,
  sink: null,
  inShell: () => isDesktopShell(),
  unfinished: 0,
  handedOver: 0,
  handingOver: false,
};

/** Replaces how the native log is reached (tests); resets the forwarding state. */
export function configureLogForwarding(options: { loader?: SinkLoader; inShell?: () => boolean } = {}): void {
  state.loader = options.loader ?? defaultLoader;
  state.inShell = options.inShell ?? (() => isDesktopShell());
  state.sink = null;
  state.unfinished = 0;
  state.handedOver = 0;
  state.handingOver = false;
}

export function forwardedLevel(level: string): LogLevelName {
  return level === 'error' || level === 'warn' || level === 'info' ? level : 'debug';
}

function finishWrite(): void {
  state.unfinished--;
  if (state.unfinished <= 0) {
    state.unfinished = 0;
    state.handedOver = 0;
  }
}

/** Hands one finished line to the native log; never throws, never waits. */
function forward(level: string, line: string): void {
  if (!state.inShell() || state.handingOver) return;
  if (state.handedOver >= MAX_WRITES_IN_FLIGHT) return;
  state.handedOver++;
  state.unfinished++;
  if (!state.sink) {
    // Loaded once; a logger that cannot be loaded drops every later line.
    state.sink = state.loader().catch(() => null);
  }
  state.sink
    .then((sink) => {
      if (!sink) return;
      state.handingOver = true;
      let pending: Promise<unknown>;
      try {
        pending = sink.write(forwardedLevel(level), line);
      } finally {
        state.handingOver = false;
      }
      return pending;
    })
    .catch(() => {
      // A failed write counts as finished and is otherwise ignored.
    })
    .finally(finishWrite);
}

/** Caps, scrubs and forwards a line; prints nothing to the console. */
export function appLog(level: AppLogLevel, text: string): void {
  try {
    forward(level, scrubLogLine(capLogText(String(text))));
  } catch {
    // Logging never fails its caller.
  }
}

/** Writes a failure as "[action] message". */
export function logFailure(action: string, error: unknown, level: AppLogLevel = 'error'): void {
  const message = error instanceof Error ? error.message : String(error);
  appLog(level, `[${action}] ${message}`);
}

const CAPTURED = Symbol.for('kestrine.consoleCaptured');
type Method = 'log' | 'info' | 'warn' | 'error';

/** From now on console lines are capped and scrubbed; warnings and errors are forwarded. */
export function captureConsole(target: Console = console): void {
  const marked = target as Console & { [CAPTURED]?: boolean };
  if (marked[CAPTURED]) return;
  marked[CAPTURED] = true;
  for (const method of ['log', 'info', 'warn', 'error'] as Method[]) {
    const previous = target[method];
    target[method] = function (...args: unknown[]) {
      previous.apply(target, args);
      if (state.handingOver) return;
      try {
        const line = scrubLogLine(capLogText(formatLogArguments(args)));
        if (method === 'warn' || method === 'error') forward(method, line);
      } catch {
        // The console keeps working; the line is dropped.
      }
    };
  }
}

const ROTATED_DATED = /^session_(\d{4}-\d{2}-\d{2})_\d{2}-\d{2}-\d{2}\.log$/;
const ROTATED_SUFFIX = /^session\.log\.(\d{4}-\d{2}-\d{2})$/;

/** The date in a rotated log file's name, or null for any other file. */
export function rotatedLogDate(name: string): string | null {
  return ROTATED_DATED.exec(name)?.[1] ?? ROTATED_SUFFIX.exec(name)?.[1] ?? null;
}

/** The UTC calendar date `days` 24-hour days before `now`. */
export function logCutoff(days: number, now: number): string {
  const d = Number.isFinite(days) && days > 0 ? days : 7;
  return new Date(now - d * 86_400_000).toISOString().slice(0, 10);
}

/** Deletes rotated log files dated before the cutoff; the live log and other files stay. */
export async function cleanOldLogs(days = 7, now = Date.now()): Promise<void> {
  if (!isDesktopShell()) return;
  const cutoff = logCutoff(days, now);
  let dir: string;
  let entries: Awaited<ReturnType<typeof fs.readDir>>;
  try {
    dir = await path.appLogDir();
    entries = await fs.readDir(dir);
  } catch {
    return;
  }
  for (const entry of entries) {
    if (!entry.isFile) continue;
    const date = rotatedLogDate(entry.name);
    if (date === null || !(date < cutoff)) continue;
    try {
      await fs.remove(path.join(dir, entry.name));
    } catch {
      // Skipped; the next start tries again.
    }
  }
}
