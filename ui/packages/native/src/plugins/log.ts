// The shell's logger plugin: writes a line to "session.log" at a level.
import { invoke } from '../invoke';

/** Level numbers of the logger plugin. */
export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type LogLevelName = keyof typeof LogLevel;

export const log = {
  write: (level: LogLevelName, message: string) =>
    invoke<null>('plugin:log|log', { level: LogLevel[level], message }),
};
