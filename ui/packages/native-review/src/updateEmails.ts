// The e-mail sign-up card's side of the success moment. Until the sign-up card exists it
// is never offered and never pending, and the consent prompt changes nothing for it.

/** Records a successful send and offers the card when due; true when it was offered. */
export function offerUpdateEmailsCard(): boolean {
  return false;
}

/** A card asked for and not yet shown. */
export function updateEmailsCardPending(): boolean {
  return false;
}

/** Whether the card has been offered in this run. */
export function updateEmailsCardOffered(): boolean {
  return false;
}

/** The consent prompt opened: no card in this run. */
export function noteConsentPromptShown(): void {}
