import { afterEach, describe, expect, it, vi } from 'vitest';
import { overrideTransport } from './invoke';
import { listen, resetEvents } from './events';
import type { Transport } from './transport';

const loopback: Transport = { kind: 'loopback', invokeKey: 'k'.repeat(20), ipcBase: '/ipc/', eventsUrl: '/events', platform: 'linux' };

// An EventSource that the test closes the way the browser does.
class FakeSource {
  static made: FakeSource[] = [];
  readyState = 1;
  onerror: (() => void) | null = null;
  listeners = new Map<string, (e: { data: string }) => void>();
  constructor(readonly url: string) {
    FakeSource.made.push(this);
  }
  addEventListener(name: string, fn: (e: { data: string }) => void) {
    this.listeners.set(name, fn);
  }
  close() {
    this.readyState = 2;
  }
  fire(name: string, data: string) {
    this.listeners.get(name)?.({ data });
  }
  fail(state: number) {
    this.readyState = state;
    this.onerror?.();
  }
}

describe('the loopback event stream after a close', () => {
  afterEach(() => {
    resetEvents();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    FakeSource.made = [];
  });

  it.each([
    ['the browser gave it up', 2, 2],
    ['the browser is coming back by itself', 0, 1],
  ])('%s: the listeners hear events from the stream that follows', (_label, state, streams) => {
    vi.useFakeTimers();
    vi.stubGlobal('EventSource', FakeSource);
    overrideTransport(loopback);
    const got: unknown[] = [];
    listen('newInstance', (p) => got.push(p));
    listen('deep-link://new-url', (p) => got.push(p));
    FakeSource.made[0].fail(state);
    vi.advanceTimersByTime(5000);
    expect(FakeSource.made).toHaveLength(streams);
    const current = FakeSource.made[streams - 1];
    if (state === 0) current.readyState = 1; // the browser's own reconnect, on the same object
    current.fire('newInstance', '{"args":["a"]}');
    current.fire('deep-link://new-url', '["kestrine://x"]');
    expect(got).toEqual([{ args: ['a'] }, ['kestrine://x']]);
    expect(current.url).toBe('/events');
  });
});
