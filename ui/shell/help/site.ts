// Addresses on the maker's web site that the interface opens in the browser.
export const MAKER_SITE = 'https://fenwright.com';
export const TERMS_URL = `${MAKER_SITE}/terms`;
export const PRIVACY_URL = `${MAKER_SITE}/privacy`;
export const BACKUP_GUIDE_URL = `${MAKER_SITE}/docs/kestrine/backup-and-restore/`;
export const DOCS_HOME = `${MAKER_SITE}/docs/kestrine/`;
export const POCKETWIRE_SOURCE_URL = 'https://github.com/fenwright/pocketwire';
