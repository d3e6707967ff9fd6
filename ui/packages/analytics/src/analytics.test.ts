import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { gunzipSync, strFromU8 } from 'fflate';
import { configureLogForwarding } from '@kestrine/diagnostics';
import {
  decideRecord, defaultRecord, freshAnalyticsId, readConsentRecord, readLegacySettings, recordFromLegacy, type ConsentRecord,
} from './consent';
import { webConsentStorage, type ConsentStorage } from './consentStorage';
import { beforeSendFilter, scrubError, sendGate, type QueuedEvent } from './gate';
import { createUsageClient, FLUSH_DELAY_MS, type UsageClient } from './client';
import { createUsageReports, type UsageReportsDeps } from './usageReports';

const ID = '0f8fad5b-d9cb-469f-a165-70867728950e';
const WHEN = '2025-03-07T10:00:00.000Z';
const rec = (over: Partial<ConsentRecord> = {}): ConsentRecord => ({
  version: 1, usage: false, crashReports: false, analyticsId: ID, decidedAt: WHEN, source: 'prompt', ...over,
});

describe('reading a stored consent record', () => {
  it.each<[string, unknown, ConsentRecord | null]>([
    ['a decided record', rec({ usage: true, crashReports: true }), rec({ usage: true, crashReports: true })],
    ['usage on without decidedAt reads as undecided, both off', { version: 1, usage: true, crashReports: true, analyticsId: ID, source: 'prompt' },
      rec({ decidedAt: null, source: null })],
    ['flags true only when exactly true', { ...rec(), usage: 'true', crashReports: 1 }, rec()],
    ['an unknown source is dropped', { ...rec(), source: 'email' }, rec({ source: null })],
    ['a non-text decidedAt counts as undecided', { ...rec({ usage: true }), decidedAt: 17 }, rec({ decidedAt: null, source: null })],
    ['version 2', { ...rec(), version: 2 }, null],
    ['empty id', { ...rec(), analyticsId: '' }, null],
    ['not an object', 'consent', null],
    ['an array', [rec()], null],
    ['null', null, null],
  ])('%s', (_name, stored, expected) => {
    expect(readConsentRecord(stored)).toEqual(expected);
  });
});

describe('decisions', () => {
  const now = new Date(WHEN);
  const newId = () => 'new-id';
  it.each<[string, ConsentRecord, { usage: boolean; crashReports: boolean }, Partial<ConsentRecord>]>([
    ['share from undecided keeps the id', rec({ decidedAt: null, source: null }), { usage: true, crashReports: false }, { usage: true, analyticsId: ID }],
    ['both off after usage was on gives a new id', rec({ usage: true }), { usage: false, crashReports: false }, { analyticsId: 'new-id' }],
    ['both off after crash reports only were on gives a new id', rec({ crashReports: true }), { usage: false, crashReports: false }, { analyticsId: 'new-id' }],
    ['both off when both were off keeps the id', rec(), { usage: false, crashReports: false }, { analyticsId: ID }],
    ['switching one of two off keeps the id', rec({ usage: true, crashReports: true }), { usage: false, crashReports: true }, { crashReports: true, analyticsId: ID }],
    ['non-boolean choices count as off', rec(), { usage: 'yes' as unknown as boolean, crashReports: 1 as unknown as boolean }, { usage: false, crashReports: false }],
  ])('%s', (_name, previous, choice, expected) => {
    const next = decideRecord(previous, choice, 'settings', now, newId);
    expect(next).toEqual({ ...rec({ usage: false, crashReports: false, source: 'settings', decidedAt: WHEN }), ...expected });
  });

  it('a new id, then usage on again, keeps the new id', () => {
    const off = decideRecord(rec({ usage: true }), { usage: false, crashReports: false }, 'settings', now, newId);
    const on = decideRecord(off, { usage: true, crashReports: false }, 'settings', now, () => 'another');
    expect(on.analyticsId).toBe('new-id');
  });
});

describe('legacy settings', () => {
  it.each<[string, unknown, Partial<ConsentRecord>]>([
    ['enabled and asked: usage on, crash off, source legacy', { enabled: true, consentAskedAt: WHEN }, { usage: true, decidedAt: WHEN, source: 'legacy' }],
    ['asked but not enabled', { enabled: false, consentAskedAt: WHEN }, { usage: false, decidedAt: WHEN, source: 'legacy' }],
    ['enabled as text is not enabled', { enabled: 'true', consentAskedAt: WHEN }, { usage: false, decidedAt: WHEN, source: 'legacy' }],
    ['not asked leaves the user undecided', { enabled: true }, { decidedAt: null, source: null }],
    ['an empty consentAskedAt is not asked', { enabled: true, consentAskedAt: '' }, { decidedAt: null, source: null }],
    ['no legacy value', null, { decidedAt: null, source: null }],
  ])('%s', (_name, stored, expected) => {
    expect(recordFromLegacy(readLegacySettings(stored), ID)).toEqual({ ...defaultRecord(ID), ...expected });
  });
});

describe('visitor ids', () => {
  it('sets the version and variant bits when the platform has no UUID of its own', () => {
    const id = freshAnalyticsId({ getRandomValues: <T extends ArrayBufferView | null>(a: T) => { (a as unknown as Uint8Array).fill(0xff); return a; } });
    expect(id).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(freshAnalyticsId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

const ev = (event: string, properties: Record<string, unknown> = {}): QueuedEvent => ({ event, properties, timestamp: WHEN });

describe('before-send filter and send gate', () => {
  const usageOnly = rec({ usage: true });
  const crashOnly = rec({ crashReports: true });
  it.each<[string, ConsentRecord | null, string, boolean]>([
    ['no record drops usage', null, 'page_viewed', false],
    ['no record drops crashes', null, '$exception', false],
    ['usage on lets usage through', usageOnly, 'page_viewed', true],
    ['usage on drops crashes', usageOnly, '$exception', false],
    ['crash reports on let crashes through', crashOnly, '$exception', true],
    ['crash reports on drop usage', crashOnly, 'app_opened', false],
  ])('%s', (_name, record, name, passes) => {
    expect(beforeSendFilter(record, ev(name)) !== null).toBe(passes);
    expect(sendGate(record, { kind: 'event', event: ev(name) }) !== null).toBe(passes);
  });

  it('scrubs properties and person sets, and keeps the visitor id', () => {
    const out = beforeSendFilter(usageOnly, { ...ev('x', { file: '/home/me/kick.wav', distinct_id: ID }), $set: { where: '/home/me/a' } })!;
    expect(out.properties).toEqual({ file: '<path>', distinct_id: ID });
    expect(out.$set).toEqual({ where: '<path>' });
  });

  it.each<[string, ConsentRecord | null, string[], string[] | null]>([
    ['a batch keeps what the record allows', crashOnly, ['page_viewed', '$exception', 'app_opened'], ['$exception']],
    ['a batch left empty is not sent', crashOnly, ['page_viewed'], null],
    ['nothing without a record', null, ['$exception'], null],
  ])('%s', (_name, record, names, expected) => {
    const out = sendGate(record, { kind: 'batch', events: names.map((n) => ev(n)) });
    expect(out === null ? null : (out as { events: QueuedEvent[] }).events.map((e) => e.event)).toEqual(expected);
  });

  it('other payloads need usage', () => {
    expect(sendGate(crashOnly, { kind: 'other', body: 1 })).toBeNull();
    expect(sendGate(usageOnly, { kind: 'other', body: 1 })).not.toBeNull();
  });

  it('crash messages and stacks lose tokens, ids and addresses as log lines do', () => {
    const error = new TypeError(`failed for ${ID} at 10.0.0.12 with ghp1234567890abcdefghij1234567890abcdef`);
    error.stack = `TypeError: boom\n    at load (/home/alice/app.js:1:2) token=abc`;
    const out = scrubError(error);
    expect(out.name).toBe('TypeError');
    expect(out.message).toBe('failed for <id> at <ip> with <secret>');
    expect(out.stack).not.toMatch(/alice|abc/);
    expect(scrubError('plain 192.168.1.20').message).toBe('plain <ip>');
  });
});

// ---- usageReports over fakes -------------------------------------------------------------

interface FakeClient extends UsageClient {
  calls: string[];
  captured: Array<[string, Record<string, unknown>]>;
}

function fakeClient(): FakeClient {
  let out = false;
  const c: FakeClient = {
    calls: [],
    captured: [],
    init: (cfg) => c.calls.push(`init:${cfg.distinctId}`),
    register: () => c.calls.push('register'),
    reset: (id) => c.calls.push(`reset:${id}`),
    optIn: () => { out = false; c.calls.push('optIn'); },
    optOut: () => { out = true; c.calls.push('optOut'); },
    isOptedOut: () => out,
    capture: (e, p = {}) => c.captured.push([e, p]),
    captureException: (e, p = {}) => c.captured.push(['$exception', { message: e.message, ...p }]),
    flush: () => {},
  };
  return c;
}

function memoryStorage(stored: unknown, legacy: unknown = null): ConsentStorage & { writes: unknown[]; failWrites: number; legacyError?: Error } {
  const s = {
    writes: [] as unknown[],
    failWrites: 0,
    legacyError: undefined as Error | undefined,
    readRecord: async () => stored,
    readLegacy: async () => {
      if (s.legacyError) throw s.legacyError;
      return legacy;
    },
    writeRecord: async (r: unknown) => {
      if (s.failWrites > 0) {
        s.failWrites--;
        throw new Error('disk full');
      }
      s.writes.push(r);
    },
  };
  return s;
}

function setup(stored: unknown, legacy: unknown = null) {
  const storage = memoryStorage(stored, legacy);
  const client = fakeClient();
  const loadClient = vi.fn(async () => client);
  let n = 0;
  const deps: UsageReportsDeps = {
    storage, loadClient, platformName: async () => 'linux', endpoint: () => 'http://127.0.0.1:1', projectKey: 'k',
    newId: () => `id-${++n}`, now: () => new Date(WHEN),
  };
  return { storage, client, loadClient, reports: createUsageReports(deps) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('usageReports', () => {
  const lines: string[] = [];
  beforeEach(() => {
    lines.length = 0;
    configureLogForwarding({ inShell: () => true, loader: async () => ({ write: async (_l, m) => void lines.push(m) }) });
  });
  afterEach(() => configureLogForwarding());

  it('an invalid stored record gives the legacy one, saved', async () => {
    const { reports, storage } = setup({ version: 1, analyticsId: '' }, { enabled: true, consentAskedAt: WHEN });
    const r = await reports.ready();
    expect(r).toMatchObject({ usage: true, crashReports: false, source: 'legacy', decidedAt: WHEN, analyticsId: 'id-1' });
    expect(storage.writes).toEqual([r]);
  });

  it('an unreadable legacy setting logs the warning and leaves the user undecided', async () => {
    const { reports, storage } = setup(null);
    storage.legacyError = new Error('bad json');
    expect(await reports.ready()).toEqual(defaultRecord('id-1'));
    expect(reports.hasDecided()).toBe(false);
    await settle();
    expect(lines).toContain('old analytics setting unreadable, starting undecided: bad json');
  });

  it('an undecided run never loads the client; events are dropped', async () => {
    const { reports, loadClient } = setup(null);
    reports.capture('page_viewed', { page: 'studio' });
    reports.captureError(new Error('x'));
    await reports.ready();
    await settle();
    expect(loadClient).not.toHaveBeenCalled();
  });

  it('events captured before the load wait for it and go out under the loaded record', async () => {
    const { reports, client } = setup(rec({ usage: true }));
    reports.capture('page_viewed', { page: 'studio' });
    reports.capture('$exception', {});
    await reports.ready();
    await settle();
    expect(client.calls.slice(0, 3)).toEqual([`init:${ID}`, 'optIn', 'register']);
    expect(client.captured).toEqual([['page_viewed', { page: 'studio' }]]);
  });

  it('"No Thanks" with crash reports: only crash reports, with the failure event named', async () => {
    const { reports, client } = setup(null);
    await reports.ready();
    await reports.applyAnalyticsConsent({ usage: false, crashReports: true }, 'prompt');
    reports.captureFailure('fenwright_publish_fail', { status: 500 }, new Error('down'));
    await settle();
    expect(client.captured).toEqual([['$exception', { message: 'down', status: 500, failure_event: 'fenwright_publish_fail' }]]);
  });

  it('both off after on opts out and starts a new identity when turned on again', async () => {
    const { reports, client } = setup(rec({ usage: true }));
    await reports.ready();
    const off = await reports.applyAnalyticsConsent({ usage: false, crashReports: false }, 'settings');
    expect(off.analyticsId).toBe('id-1');
    await reports.applyAnalyticsConsent({ usage: true, crashReports: false }, 'settings');
    await settle();
    expect(client.calls.slice(3)).toEqual(['optOut', 'reset:id-1', 'register', 'optIn']);
  });

  it('a failed save is tried once more; a second failure rejects but the decision holds', async () => {
    const { reports, storage } = setup(rec());
    await reports.ready();
    storage.failWrites = 1;
    await reports.applyAnalyticsConsent({ usage: true, crashReports: false }, 'settings');
    expect(storage.writes).toHaveLength(1);
    storage.failWrites = 2;
    await expect(reports.applyAnalyticsConsent({ usage: false, crashReports: true }, 'settings')).rejects.toThrow('disk full');
    expect(reports.getConsent()).toMatchObject({ usage: false, crashReports: true });
  });

  it('subscribers hear the load and each decision; a throwing one is ignored', async () => {
    const { reports } = setup(null);
    const heard: boolean[] = [];
    reports.subscribe(() => { throw new Error('listener'); });
    reports.subscribe((r) => heard.push(r.usage));
    await reports.ready();
    await reports.applyAnalyticsConsent({ usage: true, crashReports: false }, 'prompt');
    expect(heard).toEqual([false, true]);
  });
});

describe('web storage of the record', () => {
  it('writing without local storage fails with the message', async () => {
    await expect(webConsentStorage(() => undefined).writeRecord(rec())).rejects.toThrow('localStorage is unavailable');
  });
});

describe('the client', () => {
  it('sends gzipped batches with the project key, registered properties and the visitor id, through the gate', async () => {
    vi.useFakeTimers();
    try {
      const bodies: unknown[] = [];
      const fetch = vi.fn(async (_url: string, init: RequestInit) => {
        bodies.push(JSON.parse(strFromU8(gunzipSync(init.body as Uint8Array))));
        return new Response('');
      });
      let current: ConsentRecord = rec({ usage: true });
      const client = createUsageClient({ fetch: fetch as unknown as typeof globalThis.fetch, now: () => new Date(WHEN) });
      client.init({
        endpoint: 'http://127.0.0.1:9', projectKey: 'key', distinctId: ID, prepareError: scrubError,
        beforeSend: (e) => beforeSendFilter(current, e), sendGate: (r) => sendGate(current, r),
      });
      client.register({ $app_version: '1.4.2', $os: 'linux' });
      client.capture('page_viewed', { page: 'studio' });
      vi.advanceTimersByTime(FLUSH_DELAY_MS);
      expect(fetch.mock.calls[0][0]).toBe('http://127.0.0.1:9/batch/?compression=gzip-js');
      expect(bodies[0]).toEqual({
        api_key: 'key',
        batch: [{ event: 'page_viewed', timestamp: WHEN, properties: { page: 'studio', $app_version: '1.4.2', $os: 'linux', distinct_id: ID } }],
      });
      // Queued while allowed, but the record changed before the send: nothing goes out.
      client.capture('page_viewed', { page: 'library' });
      current = rec();
      vi.advanceTimersByTime(FLUSH_DELAY_MS);
      expect(fetch).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
