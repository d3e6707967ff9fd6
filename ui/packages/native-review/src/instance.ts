// The page's prompt budget and review prompt, and the success moment that feeds the
// cross-sell schedule, the consent prompt, the e-mail card and the review prompt in order.
import { isDesktopShell, Listeners } from '@kestrine/native';
import { APP_VERSION, usageReports } from '@kestrine/analytics';
import { crossSellSchedule, nativeTextStore } from '@kestrine/ui';
import { createPromptBudget } from './promptBudget';
import { createReviewPrompt, ReviewScheduler, REVIEW_FILE } from './reviewScheduler';
import { offerUpdateEmailsCard, updateEmailsCardPending } from './updateEmails';

export type FeedbackAnswer = 'going-well' | 'something-off' | 'not-now' | 'dismissed';
type Opener = () => boolean;

const storage = (): Storage | null => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};

export const promptBudget = createPromptBudget({
  prefix: 'kestrine',
  read: (key) => storage()?.getItem(key) ?? null,
  write: (key, text) => storage()?.setItem(key, text),
  report: (event, properties) => usageReports.capture(event, properties),
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
});

let consentOpener: Opener | null = null;
let feedbackOpener: Opener | null = null;

export function registerConsentPrompt(opener: Opener | null): void {
  consentOpener = opener;
}

export function registerFeedbackPrompt(opener: Opener | null): void {
  feedbackOpener = opener;
}

// ---- success moment used --------------------------------------------------------------

let momentUsed = false;
const momentListeners = new Listeners();

export function successMomentUsed(): boolean {
  return momentUsed;
}

export function markSuccessMomentUsed(): void {
  if (momentUsed) return;
  momentUsed = true;
  momentListeners.notify();
}

export function subscribeSuccessMoment(listener: () => void): () => void {
  return momentListeners.add(listener);
}

// ---- review prompt --------------------------------------------------------------------

const tryOpen = (opener: Opener | null): boolean => {
  try {
    return opener?.() === true;
  } catch {
    return false;
  }
};

/** The desktop's way of asking: the feedback question through the budget's "rating" slot. */
async function askWithFeedbackQuestion(): Promise<boolean> {
  if (!(await promptBudget.request('rating', 'modal'))) return false;
  if (tryOpen(feedbackOpener)) {
    promptBudget.shown('rating');
    markSuccessMomentUsed();
    return true;
  }
  promptBudget.release('rating');
  return false;
}

export const reviewPrompt = createReviewPrompt({
  inShell: () => isDesktopShell(),
  makeScheduler: () => new ReviewScheduler({
    store: nativeTextStore(REVIEW_FILE),
    version: APP_VERSION,
    now: () => Date.now(),
    ask: () => askWithFeedbackQuestion(),
  }),
});

/** Start-up, right after console capture. */
export function initReviewPrompt(): void {
  reviewPrompt.init();
}

export function feedbackPromptAnswered(answer: FeedbackAnswer): void {
  if (answer === 'going-well' || answer === 'something-off') promptBudget.clicked('rating');
  else promptBudget.dismissed('rating');
}

/** Called once by every completed send to a device and every saved export. */
export async function requestReviewAfterSuccess(): Promise<void> {
  void crossSellSchedule().recordSuccess();
  const consentOpened = tryOpen(consentOpener);
  let cardOffered = false;
  try {
    cardOffered = offerUpdateEmailsCard();
  } catch {
    cardOffered = false;
  }
  if (consentOpened || cardOffered || updateEmailsCardPending()) {
    markSuccessMomentUsed();
    return;
  }
  void reviewPrompt.requestAfterSuccess('export');
  if (await reviewPrompt.askedThisSession()) markSuccessMomentUsed();
}
