// Beta tester mode from the About section: turning it off here, turning it on through the
// beta consent dialog, whose host registers its opener while it is mounted.
export { turnOffBetaMode } from '@kestrine/app-services';

type ConsentOpener = () => Promise<boolean>;
let consentOpener: ConsentOpener | null = null;

/**
 * The beta dialog's host registers how to open it; it resolves true when the mode was turned on.
 * The answer withdraws that opener, and only while no later host has replaced it.
 */
export function registerBetaConsentOpener(opener: ConsentOpener | null): () => void {
  consentOpener = opener;
  return () => {
    if (consentOpener === opener) consentOpener = null;
  };
}

export async function openBetaConsent(): Promise<boolean> {
  return consentOpener ? consentOpener() : false;
}
