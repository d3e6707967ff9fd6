// The update check: the request to the maker's download service, its cache record, the
// put-off record and the automatic-check preference, the choice of installer for this
// machine, and the verified download into the Downloads folder.
import { app, httpDownload, opener, os, path, type HttpDownloadLimits, type HttpDownloadResult } from '@kestrine/native';
import { appLog } from '@kestrine/diagnostics';
import { serviceOrigin } from '@kestrine/network';

export interface UpdateDownload {
  url: string;
  size: number;
  sha256: string;
}

export interface UpdateInfo {
  updateAvailable: boolean;
  latestVersion: string;
  currentVersion: string;
  severity?: string;
  message?: string;
  releaseNotes?: string;
  downloads?: Record<string, Record<string, UpdateDownload>>;
}

export interface UpdateDownloadProgress {
  downloadedBytes: number;
  totalBytes: number;
  percentage: number;
}

export interface UpdateDownloadResult {
  success: boolean;
  filePath?: string;
  error?: string;
  verified: boolean;
}

export interface Machine {
  platform: string;
  arch: string;
  /** Linux only: the package type ("deb"), else "unknown". */
  packageType: string;
}

export const UPDATE_CACHE_KEY = 'kestrine_update_cache';
export const AUTO_CHECK_KEY = 'kestrine_auto_update_check';
export const DISMISSED_KEY = 'kestrine_dismissed_update';
export const CACHE_TTL_MS = 300_000;
export const DISMISS_QUIET_MS = 604_800_000;
export const LAUNCH_OFFER_DELAY_MS = 1_000;

// The service's version names a file that is written and opened: one plain segment.
const VERSION_RULE = /^[0-9A-Za-z][0-9A-Za-z.+-]{0,63}$/;
const EXTENSION_RULE = /^(|\.[A-Za-z0-9]{1,16})$/;
const DIGEST_RULE = /^[0-9a-f]{64}$/;

type Level = 'info' | 'warn' | 'error' | 'debug';

export interface UpdateDeps {
  fetchImpl: (url: string, init?: RequestInit) => Promise<Response>;
  /** GET `url` streamed into `path` by the shell, hashed on the way; see `httpDownload`. */
  download: (url: string, path: string, limits: HttpDownloadLimits) => Promise<HttpDownloadResult>;
  storage: () => Storage | null;
  now: () => number;
  machine: () => Promise<Machine>;
  appVersion: () => Promise<string>;
  downloadDir: () => Promise<string>;
  openPath: (path: string) => Promise<unknown>;
  origin: () => string;
  log: (level: Level, message: string) => void;
}

export function platformKey(platform: string): string {
  return platform === 'macos' ? 'darwin' : platform === 'windows' ? 'win32' : platform;
}

export function archKey(arch: string): string {
  return arch === 'aarch64' ? 'arm64' : arch === 'x86_64' ? 'x64' : arch;
}

export function pickDownload(info: UpdateInfo, machine: Machine): UpdateDownload | null {
  const entry = info.downloads?.[platformKey(machine.platform)];
  if (!entry || typeof entry !== 'object') return null;
  const arch = archKey(machine.arch);
  let key = arch;
  if (machine.platform === 'android') key = 'universal';
  else if (machine.platform === 'linux' && machine.packageType === 'deb') key = `${arch}-deb`;
  const download = entry[key];
  return download && typeof download === 'object' ? download : null;
}

/** "0 B", "1.5 KB", "2 GB": steps of 1,024, two decimals at most. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  const i = Math.min(units.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  return `${parseFloat((bytes / 1024 ** i).toFixed(2))} ${units[i]}`;
}

/** "Kestrine-<version><ext>", the extension taken from the URL's last path segment; null when either is unsafe. */
export function installerFileName(url: string, version: string): string | null {
  if (!VERSION_RULE.test(version)) return null;
  let last: string;
  try {
    last = new URL(url).pathname.split('/').pop() ?? '';
  } catch {
    return null;
  }
  const dot = last.lastIndexOf('.');
  const ext = dot >= 0 ? last.slice(dot) : '';
  return EXTENSION_RULE.test(ext) ? `Kestrine-${version}${ext}` : null;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function validInfo(body: unknown): body is UpdateInfo {
  if (!body || typeof body !== 'object') return false;
  const b = body as Record<string, unknown>;
  return typeof b.updateAvailable === 'boolean'
    && typeof b.latestVersion === 'string' && VERSION_RULE.test(b.latestVersion)
    && typeof b.currentVersion === 'string' && b.currentVersion.length > 0;
}

export function createUpdateCheck(deps: UpdateDeps) {
  let machinePromise: Promise<Machine> | null = null;
  const machine = () => (machinePromise ??= deps.machine());

  const read = (key: string): string | null => {
    try {
      return deps.storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string | null): void => {
    const s = deps.storage();
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  };

  async function checkForUpdates(skipCache: boolean): Promise<UpdateInfo> {
    await machine();
    deps.log('info', `[Update] Checking for updates: skipCache=${skipCache}`);
    if (!skipCache) {
      try {
        const text = read(UPDATE_CACHE_KEY);
        if (text !== null) {
          const record = JSON.parse(text) as { data: UpdateInfo; timestamp: number };
          if (deps.now() - record.timestamp < CACHE_TTL_MS) {
            deps.log('debug', `[Update] Returning cached update info: updateAvailable=${record.data.updateAvailable}, latestVersion=${record.data.latestVersion}`);
            return record.data;
          }
        }
      } catch (error) {
        deps.log('warn', `[Update] Failed to read update cache: ${messageOf(error)}`);
      }
    }
    try {
      const m = await machine();
      const version = await deps.appVersion();
      const url = `${deps.origin()}/api/updates/kestrine?current_version=${encodeURIComponent(version)}`
        + `&platform=${encodeURIComponent(m.platform)}&arch=${encodeURIComponent(m.arch)}`;
      const response = await deps.fetchImpl(url, { method: 'GET', headers: { Accept: 'application/json' } });
      if (!response.ok) {
        deps.log('error', `[Update] Update check HTTP error: status=${response.status}`);
        throw new Error(`Update check failed: ${response.status}`);
      }
      const body: unknown = await response.json().catch(() => null);
      if (!validInfo(body)) {
        deps.log('error', '[Update] Invalid update API response format');
        throw new Error('Invalid update API response');
      }
      deps.log('info', `[Update] Update check succeeded: currentVersion=${body.currentVersion}, latestVersion=${body.latestVersion}, updateAvailable=${body.updateAvailable}, severity=${body.severity ?? 'none'}`);
      try {
        write(UPDATE_CACHE_KEY, JSON.stringify({ data: body, timestamp: deps.now() }));
      } catch (error) {
        deps.log('warn', `[Update] Failed to cache update info: ${messageOf(error)}`);
      }
      return body;
    } catch (error) {
      deps.log('error', `[Update] Update check failed: ${messageOf(error)}`);
      throw error;
    }
  }

  function shouldOffer(info: UpdateInfo): boolean {
    if (!info.updateAvailable) return false;
    if (info.severity === 'critical') return true;
    try {
      const text = read(DISMISSED_KEY);
      if (text !== null) {
        const record = JSON.parse(text) as { version?: unknown; timestamp?: unknown };
        if (record.version === info.latestVersion && typeof record.timestamp === 'number'
          && deps.now() - record.timestamp <= DISMISS_QUIET_MS) return false;
      }
    } catch {
      // An unreadable put-off record is ignored.
    }
    return info.severity === 'recommended';
  }

  async function downloadUpdate(
    download: UpdateDownload, version: string, onProgress?: (p: UpdateDownloadProgress) => void,
  ): Promise<UpdateDownloadResult> {
    try {
      deps.log('info', `[Update] Starting update download: version=${version}, expectedSize=${download.size} bytes`);
      const name = installerFileName(download.url, version);
      if (!name) throw new Error('The installer has an unexpected file name');
      const filePath = `${(await deps.downloadDir()).replace(/\/+$/, '')}/${name}`;
      const expected = String(download.sha256).toLowerCase();
      const verificationFailed = () => {
        deps.log('error', '[Update] File signature verification failed');
        return new Error('File signature verification failed - download may be corrupted or tampered');
      };
      // No body can match a digest that is not one: nothing is fetched for it.
      if (!DIGEST_RULE.test(expected)) throw verificationFailed();
      // The shell streams the body to a file beside the target, hashes it on the way, stops
      // it past the announced size, and keeps it under the name only when the digest matches.
      const got = await deps.download(download.url, filePath, {
        size: Number.isSafeInteger(download.size) && download.size > 0 ? download.size : undefined, sha256: expected,
      });
      if (got.status < 200 || got.status >= 300) {
        deps.log('error', `[Update] Download HTTP error: status=${got.status}`);
        throw new Error(`Download failed with status ${got.status}`);
      }
      deps.log('debug', `[Update] Download received: size=${got.size} bytes`);
      const total = download.size > 0 ? download.size : got.size;
      onProgress?.({ downloadedBytes: got.size, totalBytes: total, percentage: 100 });
      if (!got.saved || got.sha256 !== expected) throw verificationFailed();
      deps.log('info', `[Update] Update downloaded and verified successfully: version=${version}, size=${got.size} bytes`);
      return { success: true, filePath, verified: true };
    } catch (error) {
      const message = messageOf(error);
      deps.log('error', `[Update] Download failed: ${message}`);
      return { success: false, error: message || 'Unknown error', verified: false };
    }
  }

  return {
    checkForUpdates,
    shouldOffer,
    machine,
    pickDownload: async (info: UpdateInfo) => pickDownload(info, await machine()),
    downloadUpdate,
    openInstaller: (filePath: string) => deps.openPath(filePath),
    dismissUpdate: (version: string) => {
      try {
        write(DISMISSED_KEY, JSON.stringify({ version, timestamp: deps.now() }));
      } catch {
        // Without storage the offer simply comes back next launch.
      }
    },
    clearDismissedUpdate: () => {
      try { write(DISMISSED_KEY, null); } catch { /* nothing kept */ }
    },
    clearUpdateCache: () => {
      try { write(UPDATE_CACHE_KEY, null); } catch { /* nothing kept */ }
    },
    autoCheckEnabled: () => read(AUTO_CHECK_KEY) !== 'false',
    setAutoCheck: (on: boolean) => {
      try { write(AUTO_CHECK_KEY, on ? 'true' : 'false'); } catch { /* not kept */ }
    },
  };
}

export type UpdateCheck = ReturnType<typeof createUpdateCheck>;

async function nativeMachine(): Promise<Machine> {
  const platform = os.platform() ?? 'web';
  const arch = await os.arch().catch(() => 'unknown');
  let packageType = 'unknown';
  if (platform === 'linux') {
    try {
      packageType = (await app.bundleType()) ?? 'unknown';
    } catch {
      packageType = 'unknown';
    }
  }
  return { platform, arch, packageType };
}

/** The application's update check, on the shell's services. */
export const updateCheck = createUpdateCheck({
  fetchImpl: (url, init) => fetch(url, init),
  download: (url, p, limits) => httpDownload(url, p, limits),
  storage: () => {
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  },
  now: () => Date.now(),
  machine: nativeMachine,
  appVersion: () => app.getVersion(),
  downloadDir: () => path.downloadDir(),
  openPath: (p) => opener.openPath(p),
  origin: () => serviceOrigin('download'),
  log: (level, message) => appLog(level === 'debug' ? 'log' : level, message),
});
