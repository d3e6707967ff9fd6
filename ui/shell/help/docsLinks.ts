// The documentation page for each screen, opened in the browser.
import { helpSiteMap } from '@kestrine/ui';
import { DOCS_HOME } from './site';

export const DOCS_PAGES: Readonly<Record<string, string>> = {
  '/studio': 'studio',
  '/transfer': 'transferring',
  '/library': 'library',
  '/recycle-bin': 'library#recycle-bin',
  '/settings': 'settings',
};

export const docsSite = helpSiteMap({ home: DOCS_HOME, pages: DOCS_PAGES });

/** The docs page of a route or its nearest parent; the docs home when none has one. */
export function docsLinkFor(routePath: string): string {
  return docsSite.urlForRoute(routePath);
}
