// Default English texts of the library and Recycle Bin screens, with placeholder filling
// and the size and expiry formats. Keys of screens this application does not show carry
// plain English texts so that the table is complete.

export type LibraryTexts = Record<string, string>;

const DEFAULT_TEXTS: LibraryTexts = {
  'library.noResults': 'Nothing matches these filters.',
  'library.clearFilters': 'Clear Filters',
  'common.tryAgain': 'Try Again',
  'common.cancel': 'Cancel',
  'column.name': 'Name',
  'column.from': 'From',
  'column.restoresTo': 'Restores To',
  'column.expires': 'Expires',
  'column.actions': 'Actions',
  'asset.select': 'Select {name}',
  'asset.preview': 'Preview {name}',
  'asset.more': 'More actions for {name}',
  'asset.missing': 'File Missing',
  'bin.title': 'Recycle Bin',
  'bin.intro': 'Items are removed for good 30 days after deletion, unless pinned.',
  'bin.intro.noPin': 'Items are removed for good 30 days after deletion.',
  'bin.size': '{count} items, {size} in total.',
  'bin.size.one': '1 item, {size} in total.',
  'bin.count': '{count} items.',
  'bin.count.one': '1 item.',
  'bin.empty.title': 'The Recycle Bin is empty.',
  'bin.empty.help': 'Items you delete appear here.',
  'bin.error': 'I couldn’t read the Recycle Bin. Nothing in it has been removed.',
  'bin.from.library': 'Deleted',
  'bin.from.place': 'From {place}',
  'bin.from.device': 'Recovery copy, {device}',
  'bin.from.deviceLong': 'Recovery copy from {device}',
  'bin.restoresTo.line': 'Restores to {place}',
  'bin.expires.days': 'Expires in {days} days',
  'bin.expires.tomorrow': 'Expires tomorrow',
  'bin.expires.today': 'Expires today',
  'bin.expires.on': 'Expires on {date}',
  'bin.pinned': 'Pinned',
  'bin.pinned.help': 'Pinned items stay until you unpin them.',
  'bin.held': 'Kept for an unfinished send',
  'bin.restore': 'Restore',
  'bin.restore.named': 'Restore {name}',
  'bin.restore.held': 'An unfinished send still needs this copy. Finish it from the Interrupted banner first.',
  'bin.pin': 'Pin {name}',
  'bin.pinColumn': 'Pin',
  'bin.loading': 'Loading the Recycle Bin...',
  'bin.more': 'More actions for {name}',
  'bin.saveCopy': 'Save a Copy',
  'bin.saveCopy.named': 'Save a copy of {name}',
  'bin.menu.pin': 'Pin',
  'bin.menu.unpin': 'Unpin',
  'bin.deleteForGood': 'Delete Permanently',
  'bin.deleteForGood.held': 'It’s kept for an unfinished send, so it can’t be deleted yet.',
  'bin.confirmDelete.title': 'Delete Permanently?',
  'bin.confirmDelete.action': 'Delete',
  'bin.confirmDelete.message': 'Delete {name} for good? This can’t be undone.',
  'bin.emptyBin': 'Empty Bin',
  'bin.confirmEmpty.title': 'Empty the Recycle Bin?',
  'bin.confirmEmpty.one': 'Delete 1 item for good? This can’t be undone.',
  'bin.confirmEmpty.many': 'Delete {count} items for good? This can’t be undone.',
  'bin.confirmEmpty.pinnedOne': '1 pinned item stays in the bin.',
  'bin.confirmEmpty.pinnedMany': '{count} pinned items stay in the bin.',
  'bin.select': 'Select',
  'bin.selectDone': 'Done',
  'bin.selectColumn': 'Select',
  'bin.selectAll': 'Select all items',
  'bin.selectAllLabel': 'Select All',
  'bin.selectItem': 'Select {name}',
  'bin.selected': '{count} items selected',
  'bin.selected.one': '1 item selected',
  'bin.clearSelection': 'Clear Selection',
  'bin.saveCopies': 'Save Copies',
  'bin.savingCopies': 'Saving Copies…',
  'bin.selectionActions': 'Selection actions',

  // Screens this application does not show.
  'library.label': 'Library',
  'library.empty.title': 'The library is empty.',
  'library.empty.help': 'Items you save appear here.',
  'library.empty.browse': 'Browse Files',
  'library.loading': 'Loading the library...',
  'library.error.title': 'The Library Couldn’t Load',
  'library.error.help': 'Nothing in the library has been changed.',
  'library.error.doctor': 'Check the Library',
  'common.close': 'Close',
  'column.kind': 'Kind',
  'column.device': 'Device',
  'column.metric': 'Size',
  'column.added': 'Added',
  'column.select': 'Select',
  'asset.stop': 'Stop {name}',
  'asset.loading': 'Loading {name}...',
  'asset.previewColumn': 'Preview',
  'send.noDevice': 'Connect a device to send this.',
  'send.unsupportedKind': 'This device can’t take this kind of item.',
  'bin.restoresTo.library': 'Restores to the library',
  'bin.restore.connect': 'Connect {device} to restore this.',
  'bin.saveToLibrary': 'Save to Library',
  'bin.export': 'Export',
  'journal.planned': 'Planned',
  'journal.savingRecovery': 'Saving a recovery copy',
  'journal.recoverySaved': 'Recovery copy saved',
  'journal.writing': 'Writing',
  'journal.verifying': 'Checking',
  'journal.done': 'Done',
  'journal.notSent': 'Not sent',
  'journal.cancelled': 'Cancelled',
  'journal.interrupted': 'Interrupted',
  'journal.notSent.detail': 'Nothing was changed on the device.',
  'journal.step': 'Step {step} of {total}',
  'journal.cancel': 'Cancel',
  'journal.cancel.verifying': 'Checking can’t be cancelled.',
  'journal.clearFinished': 'Clear Finished',
  'journal.strip.interrupted': 'A send was interrupted.',
  'transfers.title': 'Transfers',
  'transfers.show': 'Show Transfers',
  'transfers.hide': 'Hide Transfers',
  'transfers.review': 'Review',
  'transfers.strip.writing': 'Writing {name}...',
  'transfers.strip.active': '{count} transfers in progress',
  'transfers.strip.done': 'Transfers finished',
  'transfers.empty': 'No transfers yet.',
  'transfers.to': 'To {device}',
  'transfers.from': 'From {device}',
  'deviceTransfers.preparing': 'Preparing',
  'deviceTransfers.waiting': 'Waiting',
  'deviceTransfers.sending': 'Sending',
  'deviceTransfers.checking': 'Checking',
  'deviceTransfers.publishing': 'Publishing',
  'deviceTransfers.stopped': 'Stopped',
  'deviceTransfers.noRoom': 'Not enough room on the device',
  'deviceTransfers.failed': 'Failed',
  'deviceTransfers.doneWarning': 'Done, with a warning',
  'deviceTransfers.stop': 'Stop Transfer',
  'deviceTransfers.stopShort': 'Stop',
  'deviceTransfers.stop.checking': 'Checking can’t be stopped.',
  'deviceTransfers.stop.publishing': 'Publishing can’t be stopped.',
  'deviceTransfers.stop.cannot': 'This transfer can’t be stopped now.',
  'deviceTransfers.retry': 'Try Again',
  'deviceTransfers.retry.named': 'Try {name} again',
  'deviceTransfers.remove': 'Remove',
  'deviceTransfers.remove.named': 'Remove {name}',
  'deviceTransfers.show': 'Show Transfers',
  'deviceTransfers.details': 'Details',
  'deviceTransfers.hideDetails': 'Hide Details',
  'deviceTransfers.copyDetails': 'Copy Details',
  'deviceTransfers.strip.to': 'Sending to {device}',
  'deviceTransfers.strip.from': 'Receiving from {device}',
  'deviceTransfers.strip.waiting': 'Waiting for {device}',
  'deviceTransfers.strip.failed': 'A transfer failed.',
  'deviceTransfers.empty': 'No transfers.',
  'deviceMode.fileMode': 'File mode',
  'deviceMode.otherMode': 'Another mode',
  'deviceMode.filesClosed': 'The device’s files are closed.',
  'deviceMode.warning': 'Switching modes interrupts playback on the device.',
  'deviceMode.enter': 'Switch to File Mode',
  'deviceMode.switching': 'Switching...',
  'deviceMode.waited': 'Still waiting for the device.',
  'deviceMode.stopWaiting': 'Stop Waiting',
  'deviceMode.switching.note': 'Keep the device connected while it switches.',
  'deviceMode.stopped': 'Stopped waiting.',
  'deviceMode.sendAgain': 'Send Again',
  'deviceMode.ready': 'The device is ready.',
  'deviceMode.open': 'Open',
  'deviceMode.eject': 'Eject',
  'recovery.banner.title': 'A send was interrupted',
  'recovery.banner.writing': '{name} was being written.',
  'recovery.banner.original': 'The original is kept as a recovery copy.',
  'recovery.banner.many': '{count} sends were interrupted.',
  'recovery.connect': 'Connect {device} to finish.',
  'recovery.reviewLater': 'Review Later',
  'recovery.review': 'Review',
  'recovery.collapsed.one': '1 interrupted send',
  'recovery.collapsed.many': '{count} interrupted sends',
  'conflict.title': 'Name Already Used',
  'conflict.body': '“{name}” is already there.',
  'conflict.choose': 'Choose what to do.',
  'conflict.keepBoth': 'Keep Both',
  'conflict.keepBoth.help': 'The new item gets a new name.',
  'conflict.replace': 'Replace',
  'conflict.replace.help': 'The old item moves to the Recycle Bin.',
  'conflict.applyAll': 'Do this for every conflict',
  'conflict.noName': 'Untitled',
  'conflict.refused.title': 'Couldn’t Finish',
  'conflict.refused.sendTitle': 'Couldn’t Send',
  'conflict.refused.saveTitle': 'Couldn’t Save',
  'conflict.refused.fix': 'Rename the item and try again.',
  'conflict.refused.sendFix': 'Rename the item and send it again.',
  'conflict.refused.saveFix': 'Rename the item and save it again.',
  'conflict.replaceOnly.body': 'This item can only replace the one there.',
  'conflict.replaceRefused.noRecoveryStore': 'Replacing needs room for a recovery copy.',
  'conflict.replaceRefused.sessionOnly': 'Items kept for this session only can’t be replaced.',
  'conflict.replaceRefused.held': 'It’s kept for an unfinished send, so it can’t be replaced yet.',
  'deviceDelete.title': 'Delete from the Device?',
  'deviceDelete.what': 'This deletes {name} from {device}.',
  'deviceDelete.safety': 'A recovery copy is kept in the Recycle Bin.',
  'deviceDelete.retention': 'Recovery copies are removed after 30 days.',
  'deviceDelete.continue': 'Continue',
  'deviceDelete.one': 'Delete 1 item',
  'deviceDelete.many': 'Delete {count} items',
  'deviceDelete.typeCount': 'Type {count} to confirm.',
  'deviceDelete.typeName': 'Type the name to confirm.',
  'deviceDelete.back': 'Back',
  'deviceDelete.total': '{count} items, {size} in total',
  'deviceDelete.sessionOnly': 'No recovery copy can be kept for this session.',
  'deviceDelete.sessionOnly.alt': 'Items kept for this session only can’t be recovered.',
};

/** The default table with the overrides replacing the defaults of their keys. */
export function libraryTexts(overrides: Partial<LibraryTexts> = {}): LibraryTexts {
  const merged: LibraryTexts = { ...DEFAULT_TEXTS };
  for (const [key, text] of Object.entries(overrides)) if (typeof text === 'string') merged[key] = text;
  return merged;
}

/** Fills {word} placeholders from `values`; braces without a value stay as they stand. */
export function fillText(text: string, values: Record<string, string | number> = {}): string {
  return text.replace(/\{(\w+)\}/g, (whole, word: string) =>
    Object.prototype.hasOwnProperty.call(values, word) ? String(values[word]) : whole);
}

/** "sound" for one, else "sounds": the word alone, for texts that put the count elsewhere. */
export const pluralWord = (n: number, word: string): string => `${word}${n === 1 ? '' : 's'}`;

/** "1 sound", "2 sounds": English counts with a regular plural. */
export const plural = (n: number, word: string): string => `${n} ${pluralWord(n, word)}`;

const UNITS = ['KB', 'MB', 'GB', 'TB'];

/** Decimal sizes: "999 B", "1 KB", "1.2 MB", "250 MB". */
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 1000) return `${Math.max(0, Math.round(Number.isFinite(n) ? n : 0))} B`;
  let value = n / 1000;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  let shown = value >= 100 ? Math.round(value) : Math.round(value * 10) / 10;
  // 999.999 KB rounds to 1000 KB: say 1 MB instead.
  if (shown >= 1000 && unit < UNITS.length - 1) {
    shown = 1;
    unit += 1;
  }
  return `${shown} ${UNITS[unit]}`;
}

export interface BinExpiryEntry {
  pinned?: boolean;
  held?: boolean;
  daysLeft?: number;
}

export function binExpiryText(texts: LibraryTexts, entry: BinExpiryEntry): { text: string; soon: boolean } {
  if (entry.pinned) return { text: texts['bin.pinned'], soon: false };
  if (entry.held) return { text: texts['bin.held'], soon: false };
  const days = Math.floor(entry.daysLeft ?? 0);
  if (days <= 0) return { text: texts['bin.expires.today'], soon: true };
  if (days === 1) return { text: texts['bin.expires.tomorrow'], soon: true };
  return { text: fillText(texts['bin.expires.days'], { days }), soon: false };
}

const dateFormat = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'long', year: 'numeric' });

/** "Expires on 3 March 2026". */
export function binExpiryDate(texts: LibraryTexts, time: number | Date): string {
  return fillText(texts['bin.expires.on'], { date: dateFormat.format(time instanceof Date ? time : new Date(time)) });
}
