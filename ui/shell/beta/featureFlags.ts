// Beta tester mode and the flags derived from it: which routes are hidden and whether
// the PO-33 tools are available.
import { isDesktopShell, store } from '@kestrine/native';
import { createStoreMirror, RESTORE_TIMEOUT_MS } from '../stores/storeMirror';
import { readKey, writeKey } from '../stores/webStorage';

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
  const extraStep = async () => {
    if (consentCounts(readKey(BETA_KEYS.consent)) || !isDesktopShell()) return false;
    const file = await store.load('beta-consent.dat', { autoSave: false });
    const value = await file.get<{ acceptedAt?: unknown }>(BETA_KEYS.consent);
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
