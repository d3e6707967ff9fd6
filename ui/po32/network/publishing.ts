// The publish step's pure parts: the file name, the tags, when publishing is allowed and
// the sentence for a refusal.
import { FenwrightError } from '@kestrine/network';
import { networkTexts } from './networkTexts';

/** The trimmed title, else the item's name, else "kit"; each run of other characters becomes "_". */
export function publishFileName(title: string, itemName: string | undefined): string {
  const base = title.trim() || (itemName ?? '').trim() || 'kit';
  return `${base.replace(/[^A-Za-z0-9._ -]+/g, '_')}.wav`;
}

export function parseTags(text: string): string[] {
  return text.split(',').map((t) => t.trim()).filter((t) => t.length > 0);
}

export interface PublishForm {
  itemId: string | null;
  title: string;
  description: string;
  licenceId: string | null;
  tags: string;
}

export function canPublish(form: PublishForm): boolean {
  return form.itemId !== null && form.title.trim().length >= 3 && form.description.trim().length >= 10
    && parseTags(form.tags).length > 0 && !!form.licenceId;
}

/** The sentence for a refused publish, or null to use the general fallback. */
export function publishRefusalText(error: unknown): string | null {
  if (!(error instanceof FenwrightError)) return null;
  if (error.status === 413) return networkTexts.tooLarge;
  if (error.status === 429) {
    return networkTexts.rateLimited(error.retryAfter !== undefined ? Math.ceil(error.retryAfter) : undefined);
  }
  if (error.status === 401) return networkTexts.sessionExpired;
  return null;
}
