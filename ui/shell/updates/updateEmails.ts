// The device's sign-up flags and the rule for when the sign-up card may come up.
import { registerUpdateEmailsCard } from '@kestrine/native-review';
import { isDesktopShell } from '@kestrine/native';
import { serviceFetch } from '@kestrine/network';
import { emailSignup, type FetchLike, type SignupResult, type SignupTrigger } from './emailSignup';

export const CARD_SEND_THRESHOLD = 3;
export const CARD_MAX_SESSIONS = 2;

export interface UpdateEmailsOptions {
  source: string;
  prefix?: string;
  fetchImpl: FetchLike;
  storage?: () => Storage | null;
  origin?: () => string;
}

export function createUpdateEmails({ source, prefix = 'po', fetchImpl, storage, origin }: UpdateEmailsOptions) {
  const keys = {
    submitted: `${prefix}_email_capture_submitted`,
    dismissed: `${prefix}_email_capture_dismissed`,
    sends: `${prefix}_update_emails_sends`,
    sessions: `${prefix}_update_emails_card_sessions`,
  };
  const store = storage ?? (() => {
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  });
  const read = (key: string): string | null => {
    try {
      return store()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string): void => {
    try {
      store()?.setItem(key, value);
    } catch {
      // The card may then be offered again.
    }
  };
  const count = (key: string): number => {
    const n = Number.parseInt(read(key) ?? '', 10);
    return Number.isFinite(n) && n > 0 ? n : 0;
  };
  const client = emailSignup({ fetchImpl, origin });
  let consentPromptShown = false;
  let cardShown = false;
  let sessionPending = false;

  const flagged = () => read(keys.submitted) === 'true' || read(keys.dismissed) === 'true';
  const shouldShowCard = () => !consentPromptShown && !flagged() && count(keys.sends) >= CARD_SEND_THRESHOLD;

  return {
    source,
    keys,
    shouldShowCard,
    recordSuccessfulSend(): boolean {
      const sends = count(keys.sends);
      if (!flagged() && sends < CARD_SEND_THRESHOLD) write(keys.sends, String(sends + 1));
      return shouldShowCard();
    },
    noteConsentPromptShown(): void {
      consentPromptShown = true;
    },
    dismissCard(): void {
      write(keys.dismissed, 'true');
    },
    hasSignedUp: () => read(keys.submitted) === 'true',
    async submit({ email, consent, trigger }: { email: string; consent: boolean; trigger: SignupTrigger }): Promise<SignupResult> {
      const result = await client.submit({ email, consent, trigger, source });
      if (result.ok) write(keys.submitted, 'true');
      return result;
    },
    /** The card may come up now: sets the page-load marks (the host counts the session once shown). */
    takeCardTurn(hostMounted: boolean): boolean {
      if (!hostMounted || cardShown || count(keys.sessions) >= CARD_MAX_SESSIONS) return false;
      cardShown = true;
      sessionPending = true;
      return true;
    },
    cardShownThisLoad: () => cardShown,
    /** Called when the card is on screen: counts this run once. */
    noteCardShown(): void {
      if (!sessionPending) return;
      sessionPending = false;
      write(keys.sessions, String(count(keys.sessions) + 1));
    },
  };
}

export type UpdateEmails = ReturnType<typeof createUpdateEmails>;

/** The application's one controller: the desktop source and the shell's HTTP client. */
export const updateEmails = createUpdateEmails({
  source: 'po-app-desktop',
  fetchImpl: (url, init) => (isDesktopShell() ? serviceFetch(url, init) : fetch(url, init)),
});

type CardRequest = () => void;
let cardHost: CardRequest | null = null;

/** The card host registers how to show the card while it is mounted. */
export function registerCardHost(show: CardRequest | null): void {
  cardHost = show;
}

/** Whether the card has been asked for and not yet shown (the success step then asks nothing else). */
export let updateEmailsCardPending = false;

export function setCardPending(pending: boolean): void {
  updateEmailsCardPending = pending;
}

/** The success moment's step: counts the send and asks the host for the card when its turn has come. */
export function offerUpdateEmailsCard(controller: UpdateEmails = updateEmails): boolean {
  if (!controller.recordSuccessfulSend()) return false;
  if (!controller.takeCardTurn(cardHost !== null)) return false;
  updateEmailsCardPending = true;
  cardHost?.();
  return true;
}

// The success moment (prompt budget) reaches the card through this seam.
registerUpdateEmailsCard({
  offer: () => offerUpdateEmailsCard(),
  pending: () => updateEmailsCardPending,
  offered: () => updateEmails.cardShownThisLoad(),
  noteConsentPromptShown: () => updateEmails.noteConsentPromptShown(),
});
