// The Recycle Bin screen's own texts; the list's texts come from the kit's library table.
import { fillText, type LibraryTexts } from '@kestrine/ui';

/** The screen rewords the list's "held" texts: here only a restore holds an entry. */
export const binCopyOverrides: Partial<LibraryTexts> = {
  'bin.held': 'Kept for an unfinished restore',
  'bin.deleteForGood.held': 'It’s kept for an unfinished restore, so it can’t be deleted yet.',
  'bin.restore.held': 'A restore of this item hasn’t finished. It finishes the next time Kestrine opens.',
};

export const recycleBinTexts = {
  opening: 'Opening the Recycle Bin',
  openAction: 'Open Recycle Bin',
  openFailedTitle: 'I Couldn’t Open the Recycle Bin',
  openFailedBody: 'Nothing in it has been removed. ',
  restored: 'Restored “{name}”.',
  restoredWhere: 'It’s back in {place}.',
  restoreFailed: 'I couldn’t restore “{name}”.',
  pinFailed: 'I couldn’t pin that.',
  unpinFailed: 'I couldn’t unpin that.',
  deleted: 'Deleted “{name}” for good.',
  deleteFailed: 'I couldn’t delete “{name}”.',
  deletedUnnamed: 'that',
  emptiedOne: 'Deleted 1 item for good.',
  emptiedMany: 'Deleted {count} items for good.',
  staysOne: '1 item stays',
  staysMany: '{count} items stay',
  staysReason: ': an unfinished restore still needs ',
  staysIt: 'it',
  staysThem: 'them',
  emptyFailed: 'I couldn’t empty the Recycle Bin.',
} as const;

/** The notice after Empty Bin: a headline, and when some stayed, why. */
export function emptiedNotice(deleted: number, held: number): { title?: string; message: string } {
  const headline = deleted === 1 ? recycleBinTexts.emptiedOne : fillText(recycleBinTexts.emptiedMany, { count: deleted });
  if (held <= 0) return { message: headline };
  const stays = held === 1 ? recycleBinTexts.staysOne : fillText(recycleBinTexts.staysMany, { count: held });
  return { title: headline, message: `${stays}${recycleBinTexts.staysReason}${held === 1 ? recycleBinTexts.staysIt : recycleBinTexts.staysThem}.` };
}
