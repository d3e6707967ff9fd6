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

function addStreamListener(to: EventSource, name: string): void {
  to.addEventListener(name, (e) => dispatchNativeEvent(name, parseData((e as MessageEvent).data)));
}

// EventSource.CLOSED: the browser has given the stream up.
const CLOSED = 2;

// The browser reopens a stream the server closed by itself, naming the last event it saw so
// that the server sends the ones it missed. A stream refused outright (the program was
// restarting) it gives up: that one is opened again a moment later, with every listener.
function openSource(url: string): EventSource {
  const opened = new EventSource(url, { withCredentials: true });
  for (const name of streamed) addStreamListener(opened, name);
  opened.onerror = () => {
    if (opened.readyState !== CLOSED || source !== opened) return;
    setTimeout(() => {
      if (source === opened) source = openSource(url);
    }, 2000);
  };
  return opened;
}

function streamEvent(url: string, name: string): void {
  if (typeof EventSource === 'undefined') return;
  if (!source) source = openSource(url);
  if (streamed.has(name)) return;
  streamed.add(name);
  addStreamListener(source, name);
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
