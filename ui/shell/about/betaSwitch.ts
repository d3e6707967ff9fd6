// Beta tester mode from the About section: turning it off here, turning it on through the
// beta consent dialog, which registers its opener while it is mounted.
import { BETA_KEYS, FLAGS_CHANGED, recomputeBetaMode } from '../beta/featureFlags';
import { createStoreMirror } from '../stores/storeMirror';
import { writeKey } from '../stores/webStorage';

type ConsentOpener = () => Promise<boolean>;
let consentOpener: ConsentOpener | null = null;

/** The beta dialog's host registers how to open it; it resolves true when the mode was turned on. */
export function registerBetaConsentOpener(opener: ConsentOpener | null): void {
  consentOpener = opener;
}

export async function openBetaConsent(): Promise<boolean> {
  return consentOpener ? consentOpener() : false;
}

const mirror = createStoreMirror({ file: 'beta.dat', keys: [BETA_KEYS.tester], label: 'Beta Tester Mode' });

export function turnOffBetaMode(): void {
  writeKey(BETA_KEYS.tester, 'false');
  mirror.save(BETA_KEYS.tester);
  recomputeBetaMode();
  window.dispatchEvent(new Event(FLAGS_CHANGED));
}
