// Native events. On loopback they arrive as a server-sent event stream; in the desktop
// window the shell calls `window.__KESTRINE__.dispatch(name, payload)`. Both feed one
// table of handlers, so callers never know which transport delivered an event.
import { currentTransport } from './invoke';

export type EventHandler<T = unknown> = (payload: T, name: string) => void;
export type Unlisten = () => void;

const handlers = new Map<string, Set<EventHandler>>();
let source: EventSource | null = null;
const streamed = new Set<string>();

/** Hands one native event to its handlers; a throwing handler does not stop the others. */
export function dispatchNativeEvent(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload, name);
    } catch (err) {
      console.error(`native event "${name}" handler failed:`, err);
    }
  }
}

/** Makes `__KESTRINE__.dispatch` deliver into the handler table (the shell may already have set one). */
export function installDispatch(scope: { __KESTRINE__?: { dispatch?: unknown } } = globalThis as never): void {
  const boot = scope.__KESTRINE__;
  if (boot && typeof boot === 'object' && typeof boot.dispatch !== 'function') {
    boot.dispatch = dispatchNativeEvent;
  }
}

function parseData(data: unknown): unknown {
  if (typeof data !== 'string' || data.length === 0) return null;
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}

function streamEvent(url: string, name: string): void {
  if (typeof EventSource === 'undefined') return;
  if (!source) source = new EventSource(url, { withCredentials: true });
  if (streamed.has(name)) return;
  streamed.add(name);
  source.addEventListener(name, (e) => dispatchNativeEvent(name, parseData((e as MessageEvent).data)));
}

/**
 * Listens for a native event. Outside the shell nothing ever arrives; the returned
 * function removes the handler.
 */
export function listen<T = unknown>(name: string, handler: EventHandler<T>): Unlisten {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  const h = handler as EventHandler;
  set.add(h);
  const transport = currentTransport();
  if (transport?.kind === 'loopback' && transport.eventsUrl) streamEvent(transport.eventsUrl, name);
  else if (transport?.kind === 'webkit') installDispatch();
  return () => {
    handlers.get(name)?.delete(h);
  };
}

/** Closes the event stream and forgets every handler (page tear-down, tests). */
export function resetEvents(): void {
  source?.close();
  source = null;
  streamed.clear();
  handlers.clear();
}
