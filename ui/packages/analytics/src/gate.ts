// What may leave the page: the filter every event passes before it is queued, and the
// gate every request passes before it is sent. Both read the current consent record.
import { scrubLogLine, scrubValue } from '@kestrine/diagnostics';
import type { ConsentRecord } from './consent';

export const CRASH_EVENT = '$exception';

export interface QueuedEvent {
  event: string;
  properties: Record<string, unknown>;
  timestamp: string;
  $set?: Record<string, unknown>;
  $set_once?: Record<string, unknown>;
}

export type OutgoingRequest =
  | { kind: 'batch'; events: QueuedEvent[] }
  | { kind: 'event'; event: QueuedEvent }
  | { kind: 'other'; body: unknown };

export const isCrashEvent = (name: string): boolean => name === CRASH_EVENT;

/** Whether the record lets an event of this name through. */
export function allows(record: ConsentRecord | null, name: string): boolean {
  if (!record) return false;
  return isCrashEvent(name) ? record.crashReports : record.usage;
}

const scrubbedObject = (value: unknown): Record<string, unknown> => {
  const out = scrubValue(value);
  return out && typeof out === 'object' && !Array.isArray(out) ? (out as Record<string, unknown>) : {};
};

/** The before-send filter: null drops the event; otherwise a scrubbed copy is queued. */
export function beforeSendFilter(record: ConsentRecord | null, event: QueuedEvent): QueuedEvent | null {
  if (!allows(record, event.event)) return null;
  const copy: QueuedEvent = { ...event, properties: scrubbedObject(event.properties) };
  if (event.$set !== undefined) copy.$set = scrubbedObject(event.$set);
  if (event.$set_once !== undefined) copy.$set_once = scrubbedObject(event.$set_once);
  return copy;
}

/** The send gate: a request as it may go out, or null when nothing of it may. */
export function sendGate(record: ConsentRecord | null, request: OutgoingRequest): OutgoingRequest | null {
  if (!record) return null;
  switch (request.kind) {
    case 'batch': {
      const events = request.events.filter((e) => allows(record, e.event));
      return events.length > 0 ? { kind: 'batch', events } : null;
    }
    case 'event':
      return allows(record, request.event.event) ? request : null;
    default:
      return record.usage ? request : null;
  }
}

/**
 * The error a crash report carries. Messages and stacks go through the log-line rules,
 * not just the usage-report ones, so tokens, ids and addresses never reach the service.
 */
export function scrubError(error: unknown): Error {
  if (!(error instanceof Error)) return new Error(scrubLogLine(String(error)));
  const copy = new Error(scrubLogLine(error.message));
  copy.name = error.name;
  copy.stack = error.stack === undefined ? undefined : scrubLogLine(error.stack);
  return copy;
}
