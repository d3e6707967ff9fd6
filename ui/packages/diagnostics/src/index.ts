export { scrubText, scrubLogLine, scrubValue, MARKERS } from './scrub';
export { capLogText, formatLogArguments, isSensitiveKey, LINE_CAP, CUT_NOTE, OBJECT_TOO_BIG, OBJECT_UNLOGGABLE } from './cap';
export {
  appLog, logFailure, captureConsole, cleanOldLogs, configureLogForwarding, forwardedLevel,
  rotatedLogDate, logCutoff, MAX_WRITES_IN_FLIGHT,
} from './appLog';
export type { AppLogLevel, LogSink } from './appLog';
