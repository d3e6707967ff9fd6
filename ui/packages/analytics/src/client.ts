// Our own small usage-report client: events are queued in memory, sent as gzipped JSON
// batches, and nothing is stored. It is loaded only once a consent record allows it.
import { gzipSync, strToU8 } from 'fflate';
import { CRASH_EVENT, type OutgoingRequest, type QueuedEvent } from './gate';

export const FLUSH_DELAY_MS = 2000;
export const BATCH_LIMIT = 50;

export interface ClientConfig {
  endpoint: string;
  projectKey: string;
  distinctId: string;
  beforeSend(event: QueuedEvent): QueuedEvent | null;
  sendGate(request: OutgoingRequest): OutgoingRequest | null;
  /** Shapes an uncaught error or rejection into the error a crash report carries. */
  prepareError(error: unknown): Error;
}

export interface UsageClient {
  init(config: ClientConfig): void;
  register(properties: Record<string, unknown>): void;
  /** Forgets the identity and the registered properties; the next events carry `distinctId`. */
  reset(distinctId: string): void;
  optIn(): void;
  optOut(): void;
  isOptedOut(): boolean;
  capture(event: string, properties?: Record<string, unknown>): void;
  captureException(error: Error, properties?: Record<string, unknown>): void;
  flush(): void;
}

export interface ClientDeps {
  fetch: typeof fetch;
  now: () => Date;
  window?: Pick<Window, 'addEventListener'>;
}

const browserDeps = (): ClientDeps => ({
  fetch: (...args) => globalThis.fetch(...args),
  now: () => new Date(),
  window: typeof window === 'undefined' ? undefined : window,
});

export function createUsageClient(deps: ClientDeps = browserDeps()): UsageClient {
  let config: ClientConfig | null = null;
  let registered: Record<string, unknown> = {};
  let optedOut = false;
  let queue: QueuedEvent[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let listening = false;

  const send = (request: OutgoingRequest) => {
    if (!config) return;
    const passed = config.sendGate(request);
    if (!passed || passed.kind !== 'batch') return;
    const body = gzipSync(strToU8(JSON.stringify({ api_key: config.projectKey, batch: passed.events })));
    // text/plain keeps the request simple: no preflight, and keepalive lets the last
    // batch leave with the page.
    void deps.fetch(`${config.endpoint}/batch/?compression=gzip-js`, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body,
      keepalive: body.byteLength < 60_000,
      credentials: 'omit',
    }).catch(() => {});
  };

  const client: UsageClient = {
    init(next) {
      config = next;
      registered = {};
      queue = [];
      if (!listening && deps.window) {
        listening = true;
        deps.window.addEventListener('error', (e) => {
          if (config) client.captureException(config.prepareError((e as ErrorEvent).error ?? (e as ErrorEvent).message));
        });
        deps.window.addEventListener('unhandledrejection', (e) => {
          if (config) client.captureException(config.prepareError((e as PromiseRejectionEvent).reason));
        });
        deps.window.addEventListener('pagehide', () => client.flush());
      }
    },
    register(properties) {
      registered = { ...registered, ...properties };
    },
    reset(distinctId) {
      if (config) config = { ...config, distinctId };
      registered = {};
    },
    optIn() {
      optedOut = false;
    },
    optOut() {
      optedOut = true;
      queue = [];
    },
    isOptedOut: () => optedOut,
    capture(event, properties = {}) {
      if (!config || optedOut) return;
      const queued = config.beforeSend({
        event,
        properties: { ...properties, ...registered, distinct_id: config.distinctId },
        timestamp: deps.now().toISOString(),
      });
      if (!queued) return;
      queue.push(queued);
      if (queue.length >= BATCH_LIMIT) client.flush();
      else if (timer === null) timer = setTimeout(() => client.flush(), FLUSH_DELAY_MS);
    },
    captureException(error, properties = {}) {
      client.capture(CRASH_EVENT, {
        ...properties,
        $exception_type: error.name,
        $exception_message: error.message,
        $exception_stack_trace_raw: error.stack ?? '',
      });
    },
    flush() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      const events = queue;
      queue = [];
      if (events.length > 0) send({ kind: 'batch', events });
    },
  };
  return client;
}
