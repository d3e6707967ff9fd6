// The e-mail sign-up card's side of the success moment. The card lives in the shell, which
// registers it here when its module loads; until then it is never offered nor pending.

export interface UpdateEmailsCardSeam {
  /** Records a successful send and offers the card when due; true when it was offered. */
  offer(): boolean;
  /** A card asked for and not yet shown. */
  pending(): boolean;
  /** Whether the card has been offered in this run. */
  offered(): boolean;
  /** The consent prompt opened: no card in this run. */
  noteConsentPromptShown(): void;
}

let seam: UpdateEmailsCardSeam | null = null;

export function registerUpdateEmailsCard(card: UpdateEmailsCardSeam | null): void {
  seam = card;
}

export function offerUpdateEmailsCard(): boolean {
  return seam?.offer() ?? false;
}

export function updateEmailsCardPending(): boolean {
  return seam?.pending() ?? false;
}

export function updateEmailsCardOffered(): boolean {
  return seam?.offered() ?? false;
}

export function noteConsentPromptShown(): void {
  seam?.noteConsentPromptShown();
}
