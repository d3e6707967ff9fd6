// A completed send or a saved export is a success moment. The schedule it feeds (cross-sell,
// consent, e-mail card, review prompt) grows as those pieces land; the e-mail card is here.
import { offerUpdateEmailsCard, updateEmailsCardPending } from '../updates/updateEmails';

let moments = 0;

export function requestReviewAfterSuccess(): void {
  moments += 1;
  if (!updateEmailsCardPending) offerUpdateEmailsCard();
}

/** How many success moments this run has had (tests). */
export function successMomentCount(): number {
  return moments;
}
