// Which way the page reaches the native side. The shell announces itself through
// `window.__KESTRINE__` before any page script runs; without it the page runs in
// browser mode and there is no native side at all.

export type EventDispatch = (name: string, payload: unknown) => void;

/** What the shell puts on the window, as it arrives (fields may be missing or wrong). */
export interface KestrineBootstrap {
  transport?: unknown;
  invokeKey?: unknown;
  ipcBase?: unknown;
  eventsUrl?: unknown;
  platform?: unknown;
  /** Test builds: service origins by role that replace the production ones. */
  origins?: unknown;
  dispatch?: EventDispatch;
  /** Set by the page; the desktop window awaits it before it closes. */
  beforeClose?: () => Promise<unknown>;
}

export type TransportKind = 'loopback' | 'webkit';

export interface Transport {
  kind: TransportKind;
  invokeKey: string;
  /** Command names are appended to this, percent-encoded. */
  ipcBase: string;
  /** Server-sent event stream (loopback only). */
  eventsUrl: string | null;
  platform: string;
  /** Present only when the shell handed test origins over. */
  origins?: Readonly<Record<string, string>>;
}

declare global {
  interface Window {
    __KESTRINE__?: KestrineBootstrap;
  }
}

function bootstrapOf(scope: unknown): KestrineBootstrap | null {
  if (!scope || typeof scope !== 'object') return null;
  const marker = (scope as { __KESTRINE__?: unknown }).__KESTRINE__;
  return marker && typeof marker === 'object' ? (marker as KestrineBootstrap) : null;
}

/** True when the page runs inside the desktop shell (the bootstrap marker is present). */
export function isDesktopShell(scope: unknown = globalThis): boolean {
  return bootstrapOf(scope) !== null;
}

/**
 * Reads the bootstrap into a transport, or null outside the shell. A marker that is
 * present but unusable (no key, unknown transport) also gives null: requests could
 * never succeed, and callers treat that like browser mode.
 */
export function detectTransport(scope: unknown = globalThis): Transport | null {
  const boot = bootstrapOf(scope);
  if (!boot) return null;
  const kind = boot.transport;
  if (kind !== 'loopback' && kind !== 'webkit') return null;
  if (typeof boot.invokeKey !== 'string' || boot.invokeKey.length === 0) return null;
  let ipcBase = typeof boot.ipcBase === 'string' && boot.ipcBase.length > 0
    ? boot.ipcBase
    : kind === 'loopback' ? '/ipc/' : 'ipc://localhost/';
  if (!ipcBase.endsWith('/')) ipcBase += '/';
  const eventsUrl = kind === 'loopback'
    ? (typeof boot.eventsUrl === 'string' && boot.eventsUrl.length > 0 ? boot.eventsUrl : '/events')
    : null;
  const platform = typeof boot.platform === 'string' && boot.platform.length > 0 ? boot.platform : 'web';
  const transport: Transport = { kind, invokeKey: boot.invokeKey, ipcBase, eventsUrl, platform };
  if (boot.origins && typeof boot.origins === 'object') {
    const origins: Record<string, string> = {};
    for (const [role, origin] of Object.entries(boot.origins)) if (typeof origin === 'string') origins[role] = origin;
    transport.origins = origins;
  }
  return transport;
}

/** The URL a command is posted to. */
export function commandUrl(transport: Transport, command: string): string {
  return transport.ipcBase + encodeURIComponent(command);
}
