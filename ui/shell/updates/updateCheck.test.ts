import { describe, expect, it } from 'vitest';
import { createHash } from 'node:crypto';
import type { HttpDownloadLimits, HttpDownloadResult } from '@kestrine/native';
import {
  createUpdateCheck, formatBytes, installerFileName, pickDownload, type Machine, type UpdateDeps, type UpdateInfo,
} from './updateCheck';

const DAY = 86_400_000;

function memoryStorage(): Storage {
  const m = new Map<string, string>();
  return {
    get length() { return m.size; },
    clear: () => m.clear(),
    getItem: (k) => m.get(k) ?? null,
    key: (i) => [...m.keys()][i] ?? null,
    removeItem: (k) => { m.delete(k); },
    setItem: (k, v) => { m.set(k, String(v)); },
  };
}

function setup(overrides: Partial<UpdateDeps> = {}) {
  const storage = memoryStorage();
  let clock = 10 * DAY;
  const logs: string[] = [];
  const written: [string, Uint8Array][] = [];
  const requests: string[] = [];
  const limits: HttpDownloadLimits[] = [];
  const deps: UpdateDeps = {
    fetchImpl: async (url) => { requests.push(url); return Response.json(info()); },
    download: async (url, p, l) => {
      requests.push(url);
      limits.push(l);
      return shellSaves(INSTALLER, p, l, written);
    },
    storage: () => storage,
    now: () => clock,
    machine: async () => ({ platform: 'linux', arch: 'x86_64', packageType: 'unknown' }),
    appVersion: async () => '1.4.2',
    downloadDir: async () => '/home/u/Downloads',
    openPath: async () => null,
    origin: () => 'https://dl.example',
    log: (level, message) => logs.push(`${level} ${message}`),
    ...overrides,
  };
  return { check: createUpdateCheck(deps), storage, logs, written, requests, limits, tick: (ms: number) => { clock += ms; } };
}

/** What the shell's streamed download does with a 200 reply of `body`. */
async function shellSaves(
  body: Uint8Array, path: string, limits: HttpDownloadLimits, written: [string, Uint8Array][],
): Promise<HttpDownloadResult> {
  if (limits.size !== undefined && body.length > limits.size) {
    throw new Error(`error reading the response body: the body is larger than its declared size of ${limits.size} bytes`);
  }
  const sha256 = createHash('sha256').update(body).digest('hex');
  const saved = limits.sha256 === undefined || limits.sha256.toLowerCase() === sha256;
  if (saved) written.push([path, body]);
  return { status: 200, size: body.length, sha256, saved };
}

const INSTALLER = new TextEncoder().encode('installer bytes');
const DIGEST = createHash('sha256').update(INSTALLER).digest('hex');

function info(over: Partial<UpdateInfo> = {}): UpdateInfo {
  return {
    updateAvailable: true, latestVersion: '1.5.0', currentVersion: '1.4.2', severity: 'recommended',
    downloads: { linux: { x64: { url: 'https://dl.example/files/installer.deb', size: INSTALLER.length, sha256: DIGEST } } },
    ...over,
  };
}

describe('pickDownload', () => {
  const d = (url: string) => ({ url, size: 1, sha256: 'x' });
  const downloads = {
    win32: { x64: d('w'), arm64: d('wa') }, darwin: { arm64: d('m') }, android: { universal: d('a') },
    linux: { x64: d('l'), 'x64-deb': d('ld') },
  };
  it.each<[Machine, string | null]>([
    [{ platform: 'windows', arch: 'x86_64', packageType: 'unknown' }, 'w'],
    [{ platform: 'windows', arch: 'aarch64', packageType: 'unknown' }, 'wa'],
    [{ platform: 'macos', arch: 'aarch64', packageType: 'unknown' }, 'm'],
    [{ platform: 'macos', arch: 'x86_64', packageType: 'unknown' }, null],
    [{ platform: 'android', arch: 'aarch64', packageType: 'unknown' }, 'a'],
    [{ platform: 'linux', arch: 'x86_64', packageType: 'deb' }, 'ld'],
    [{ platform: 'linux', arch: 'x86_64', packageType: 'unknown' }, 'l'],
    [{ platform: 'ios', arch: 'aarch64', packageType: 'unknown' }, null],
  ])('%j', (machine, want) => {
    expect(pickDownload(info({ downloads }), machine)?.url ?? null).toBe(want);
  });
  it('gives none without downloads', () => {
    expect(pickDownload(info({ downloads: undefined }), { platform: 'windows', arch: 'x86_64', packageType: '' })).toBeNull();
  });
});

describe('sizes and file names', () => {
  it.each([[0, '0 B'], [1536, '1.5 KB'], [1024 ** 2 * 3.333, '3.33 MB'], [2_147_483_648, '2 GB'], [1000, '1000 B']])('%d bytes', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
  it.each([
    ['https://d.example/x/installer.msi', '1.5.0', 'Kestrine-1.5.0.msi'],
    ['https://d.example/x/installer', '1.5.0', 'Kestrine-1.5.0'],
    ['https://d.example/x.y/installer?v=.exe', '1.5.0', 'Kestrine-1.5.0'],
    ['https://d.example/k.AppImage', '2.0.0+b1', 'Kestrine-2.0.0+b1.AppImage'],
    ['https://d.example/k.', '1.5.0', null],
    ['https://d.example/k.tar%2F..', '1.5.0', null],
    ['https://d.example/k.deb', '1.0/../../x', null],
    ['https://d.example/k.deb', '.hidden', null],
  ])('%s at %s', (url, version, name) => {
    expect(installerFileName(url, version)).toBe(name);
  });
});

describe('checkForUpdates', () => {
  it('asks the service with the version, platform and processor, and caches the answer', async () => {
    const s = setup();
    const answer = await s.check.checkForUpdates(true);
    expect(answer.latestVersion).toBe('1.5.0');
    expect(s.requests).toEqual(['https://dl.example/api/updates/kestrine?current_version=1.4.2&platform=linux&arch=x86_64']);
    expect(JSON.parse(s.storage.getItem('kestrine_update_cache')!).data.latestVersion).toBe('1.5.0');
    await s.check.checkForUpdates(false);
    expect(s.requests).toHaveLength(1);
    s.tick(300_000);
    await s.check.checkForUpdates(false);
    expect(s.requests).toHaveLength(2);
  });

  it.each([
    [{ status: 503, body: {} }, 'Update check failed: 503'],
    [{ status: 200, body: { updateAvailable: 'yes', latestVersion: '1', currentVersion: '1' } }, 'Invalid update API response'],
    [{ status: 200, body: { updateAvailable: true, latestVersion: '', currentVersion: '1' } }, 'Invalid update API response'],
    [{ status: 200, body: { updateAvailable: true, latestVersion: '1.0/../../x', currentVersion: '1' } }, 'Invalid update API response'],
  ])('fails on %j', async ({ status, body }, message) => {
    const s = setup({ fetchImpl: async () => Response.json(body, { status }) });
    await expect(s.check.checkForUpdates(true)).rejects.toThrow(message);
    expect(s.logs.at(-1)).toBe(`error [Update] Update check failed: ${message}`);
  });
});

describe('shouldOffer', () => {
  it.each([
    ['recommended, put off 6 days ago', { severity: 'recommended' }, 6, false],
    ['recommended, put off 8 days ago', { severity: 'recommended' }, 8, true],
    ['critical, put off yesterday', { severity: 'critical' }, 1, true],
    ['optional', { severity: undefined }, null, false],
    ['nothing new', { updateAvailable: false, severity: 'critical' }, null, false],
  ])('%s', (_name, over, daysAgo, want) => {
    const s = setup();
    if (daysAgo !== null) {
      s.check.dismissUpdate('1.5.0');
      s.tick(daysAgo * DAY);
    }
    expect(s.check.shouldOffer(info(over))).toBe(want);
  });
  it('ignores an unreadable put-off record and one for another version', () => {
    const s = setup();
    s.storage.setItem('kestrine_dismissed_update', '{nope');
    expect(s.check.shouldOffer(info())).toBe(true);
    s.check.dismissUpdate('1.4.9');
    expect(s.check.shouldOffer(info())).toBe(true);
  });
});

describe('downloadUpdate', () => {
  const dl = (over = {}) => ({ url: 'https://dl.example/files/installer.deb', size: 0, sha256: DIGEST.toUpperCase(), ...over });
  it('saves the verified installer as Kestrine-<version><ext>, digest compared in any case', async () => {
    const s = setup();
    const progress: unknown[] = [];
    const result = await s.check.downloadUpdate(dl(), '1.5.0', (p) => progress.push(p));
    expect(result).toEqual({ success: true, filePath: '/home/u/Downloads/Kestrine-1.5.0.deb', verified: true });
    expect(s.written.map(([p]) => p)).toEqual(['/home/u/Downloads/Kestrine-1.5.0.deb']);
    expect(progress).toEqual([{ downloadedBytes: INSTALLER.length, totalBytes: INSTALLER.length, percentage: 100 }]);
    // No announced size: nothing caps the stream but the reply's own length; the digest always binds.
    expect(s.limits).toEqual([{ size: undefined, sha256: DIGEST }]);
  });
  it('streams the installer with the announced size as its cap', async () => {
    const s = setup();
    const result = await s.check.downloadUpdate(dl({ size: INSTALLER.length }), '1.5.0');
    expect(result.success).toBe(true);
    expect(s.limits).toEqual([{ size: INSTALLER.length, sha256: DIGEST }]);
  });
  it.each([
    ['a digest off by one digit', { sha256: DIGEST.slice(0, -1) + (DIGEST.endsWith('0') ? '1' : '0') }, undefined, 'File signature verification failed - download may be corrupted or tampered'],
    ['a digest that is not one', { sha256: 'x' }, undefined, 'File signature verification failed - download may be corrupted or tampered'],
    ['a body past the announced size', { size: INSTALLER.length - 1 }, undefined, `error reading the response body: the body is larger than its declared size of ${INSTALLER.length - 1} bytes`],
    ['a 404', {}, async () => ({ status: 404, size: 0, sha256: '', saved: false }), 'Download failed with status 404'],
    ['a refused address', {}, async () => { throw new Error('url not allowed on the configured scope: x'); }, 'url not allowed on the configured scope: x'],
    ['an odd extension', { url: 'https://dl.example/files/k.exe%20' }, undefined, 'The installer has an unexpected file name'],
  ])('writes nothing after %s', async (_name, over, download: UpdateDeps['download'] | undefined, message) => {
    const s = setup(download ? { download } : {});
    const result = await s.check.downloadUpdate(dl(over), '1.5.0');
    expect(result).toEqual({ success: false, error: message, verified: false });
    expect(s.written).toEqual([]);
    if (_name === 'an odd extension' || _name === 'a digest that is not one') expect(s.requests).toEqual([]);
    expect(s.logs.at(-1)).toBe(`error [Update] Download failed: ${message}`);
  });
});
