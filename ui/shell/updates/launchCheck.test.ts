import { describe, expect, it, vi } from 'vitest';
import { launchUpdateCheck } from './launchCheck';
import type { UpdateCheck, UpdateInfo } from './updateCheck';

const INFO: UpdateInfo = { updateAvailable: true, latestVersion: '2.0.0', currentVersion: '1.4.2', severity: 'recommended' };

function fakeCheck(over: Partial<Record<'auto' | 'offer' | 'download' | 'fails', boolean>> = {}) {
  const o = { auto: true, offer: true, download: true, fails: false, ...over };
  return {
    autoCheckEnabled: () => o.auto,
    checkForUpdates: vi.fn(async () => { if (o.fails) throw new Error('down'); return INFO; }),
    shouldOffer: () => o.offer,
    pickDownload: async () => (o.download ? { url: 'u', size: 1, sha256: 'x' } : null),
  } as unknown as UpdateCheck & { checkForUpdates: ReturnType<typeof vi.fn> };
}

describe('launch update check', () => {
  const wait = vi.fn(async () => undefined);
  it.each([
    ['offers after the wait', {}, { inShell: true, automated: false }, INFO, true],
    ['skipped under automation', {}, { inShell: true, automated: true }, null, false],
    ['skipped outside the shell', {}, { inShell: false, automated: false }, null, false],
    ['skipped when turned off', { auto: false }, { inShell: true, automated: false }, null, false],
    ['not offered unasked', { offer: false }, { inShell: true, automated: false }, null, true],
    ['nothing for this machine', { download: false }, { inShell: true, automated: false }, null, true],
    ['a failure is silent', { fails: true }, { inShell: true, automated: false }, null, true],
  ])('%s', async (_name, over, env, want, asked) => {
    const check = fakeCheck(over);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await launchUpdateCheck(check, { ...env, wait })).toEqual(want);
    expect(check.checkForUpdates).toHaveBeenCalledTimes(asked ? 1 : 0);
    if (asked) expect(check.checkForUpdates).toHaveBeenCalledWith(true);
    error.mockRestore();
  });
});
