// Beta tester mode and the flags derived from it: which routes are hidden and whether
// the PO-33 tools are available.
import { isDesktopShell, store } from '@kestrine/native';
import { createStoreMirror, RESTORE_TIMEOUT_MS } from '../stores/storeMirror';
import { readKey, writeKey } from '../stores/webStorage';
import { appLog } from '@kestrine/diagnostics';
import { APP_VERSION } from '../version';

export const BETA_KEYS = { tester: 'po_beta_tester', consent: 'po_beta_consent', po33Support: 'po_po33_support' } as const;
export const FLAGS_CHANGED = 'po-feature-flags-changed';

/** Build configuration. */
const HIDDEN_FEATURES = new Set(['/network']);
const BETA_REVEALS = new Set(['/network']);
const PO33_ROUTES = new Set(['/po33', '/po33-samples']);
const BUILD_PO33_SUPPORT: string | undefined = undefined;

export function consentCounts(raw: string | null): boolean {
  if (raw === null) return false;
  try {
    const record = JSON.parse(raw);
    return !!record && typeof record === 'object' && typeof record.acceptedAt === 'string';
  } catch {
    return false;
  }
}

function computeBetaMode(): boolean {
  return readKey(BETA_KEYS.tester) === 'true' && consentCounts(readKey(BETA_KEYS.consent));
}

let betaMode = computeBetaMode();

export function isBetaMode(): boolean {
  return betaMode;
}

export function recomputeBetaMode(): void {
  betaMode = computeBetaMode();
}

/** The switch is on but no consent counts: a switch left on by an older build that did not ask. */
export function needsBetaConsent(): boolean {
  return readKey(BETA_KEYS.tester) === 'true' && !consentCounts(readKey(BETA_KEYS.consent));
}

export function po33ToolsAvailable(): boolean {
  return betaMode || BUILD_PO33_SUPPORT === 'true' || readKey(BETA_KEYS.po33Support) === 'true';
}

export function isHiddenRoute(path: string): boolean {
  if (PO33_ROUTES.has(path)) return !po33ToolsAvailable();
  if (BETA_REVEALS.has(path) && betaMode) return false;
  return HIDDEN_FEATURES.has(path);
}

const betaMirror = createStoreMirror({ file: 'beta.dat', keys: [BETA_KEYS.tester, BETA_KEYS.consent], label: 'Beta Tester Mode' });

/** Start-up restore of "beta.dat", with the consent kept in "beta-consent.dat" as a second source. */
export async function restoreBetaMode(timeoutMs = RESTORE_TIMEOUT_MS): Promise<void> {
  // Asked for beside "beta.dat" rather than after it: two round trips fewer before the first
  // screen. Used only when "beta.dat" brought no consent that counts.
  const second = isDesktopShell()
    ? store.load('beta-consent.dat', { autoSave: false }).then((file) => file.get<{ acceptedAt?: unknown }>(BETA_KEYS.consent))
    : null;
  second?.catch(() => {});
  const extraStep = async () => {
    if (consentCounts(readKey(BETA_KEYS.consent)) || !second) return false;
    const value = await second;
    if (!value || typeof value !== 'object' || typeof value.acceptedAt !== 'string') return false;
    if (consentCounts(readKey(BETA_KEYS.consent))) return false;
    if (!writeKey(BETA_KEYS.consent, JSON.stringify(value))) return false;
    betaMirror.save(BETA_KEYS.consent);
    return true;
  };
  await betaMirror.restore(timeoutMs, () => {
    recomputeBetaMode();
    window.dispatchEvent(new Event(FLAGS_CHANGED));
  }, extraStep);
  recomputeBetaMode();
}

export const BETA_CONSENT_FILE = 'beta-consent.dat';
export const CONSENT_VERSION = 1;

export interface BetaConsentRecord {
  acceptedAt: string;
  appVersion: string;
  consentVersion: number;
}

function flagsChanged(): void {
  window.dispatchEvent(new Event(FLAGS_CHANGED));
}

/** Turning on needs a consent that counts; turning off never does. */
export function setBetaTester(on: boolean): void {
  if (on && !consentCounts(readKey(BETA_KEYS.consent))) return;
  writeKey(BETA_KEYS.tester, on ? 'true' : 'false');
  if (on) betaMirror.save(BETA_KEYS.tester, BETA_KEYS.consent);
  else betaMirror.save(BETA_KEYS.tester);
  recomputeBetaMode();
  flagsChanged();
}

/** Records the consent and turns the mode on; false when not understood or not stored. */
export function acceptBetaConsent({ understood }: { understood: boolean }): boolean {
  if (understood !== true) return false;
  const record: BetaConsentRecord = { acceptedAt: new Date().toISOString(), appVersion: APP_VERSION, consentVersion: CONSENT_VERSION };
  try {
    localStorage.setItem(BETA_KEYS.consent, JSON.stringify(record));
  } catch (error) {
    appLog('warn', `Beta Tester Mode left off: consent not saved: ${error}`);
    return false;
  }
  if (isDesktopShell()) {
    void (async () => {
      const file = await store.load(BETA_CONSENT_FILE, { autoSave: false });
      await file.set(BETA_KEYS.consent, record);
      await file.save();
    })().catch((error) => appLog('warn', `Beta Tester Mode consent not saved to app data: ${error}`));
  }
  appLog('info', `Beta Tester Mode turned on with consent (text v${record.consentVersion}, app ${record.appVersion})`);
  setBetaTester(true);
  return true;
}

/** The consent stays recorded. */
export function turnOffBetaMode(): void {
  setBetaTester(false);
}
