// What the crash screen shows and reports about an error.

export const CODE_LOADING_MARKERS = [
  'ChunkLoadError',
  'Failed to fetch dynamically imported module',
  'error loading dynamically imported module',
  'Importing a module script failed',
  'Unable to preload CSS',
];

export function errorName(error: unknown): string {
  return error instanceof Error ? error.name : 'Error';
}

export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A page's code that failed to load: retrying in place cannot help, only a reload can. */
export function isCodeLoadingFailure(error: unknown): boolean {
  const text = `${errorName(error)} ${errorMessage(error)}`;
  return CODE_LOADING_MARKERS.some((m) => text.includes(m));
}

/** The view for reports: the path without its leading "/", or "unknown" when nothing is left. */
export function viewOf(pathname: string): string {
  const view = pathname.replace(/^\//, '');
  return view.length > 0 ? view : 'unknown';
}

// A user name ends before the next slash, backslash, blank, double quote, parenthesis, colon or comma.
const POSIX_HOME = /\/(?:Users|home)\/[^/\\\s"():,]+/g;
const WINDOWS_HOME = /[A-Za-z]:\\Users\\[^/\\\s"():,]+/g;

/** Replaces every user-folder prefix by "~". */
export function redactUserFolders(text: string): string {
  return text.replace(WINDOWS_HOME, '~').replace(POSIX_HOME, '~');
}

export function crashDetails(version: string, path: string, userAgent: string, error: unknown): string {
  const stack = error instanceof Error && error.stack ? error.stack : `${errorName(error)}: ${errorMessage(error)}`;
  return redactUserFolders([`Kestrine ${version}`, `Page: ${path}`, `Browser: ${userAgent}`, '', stack].join('\n'));
}

export const SUPPORT_EMAIL = 'support@fenwright.studio';

export function problemReportUrl(version: string, details: string): string {
  const subject = `Kestrine ${version} crash`;
  const body = `What I was doing:\n\n\n${details.slice(0, 1500)}`;
  return `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}
