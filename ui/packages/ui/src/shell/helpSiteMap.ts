// Lookup of help by route path, shared by the guide and the documentation links.

/** Candidate keys for a path: itself, then with trailing segments dropped (query and fragment ignored). */
export function pathFallbacks(path: string): string[] {
  const bare = path.split(/[?#]/)[0].replace(/\/+$/, '');
  const segments = bare.split('/').filter(Boolean);
  const out: string[] = [];
  for (let n = segments.length; n >= 1; n--) out.push('/' + segments.slice(0, n).join('/'));
  if (out.length === 0) out.push('/');
  return out;
}

/** The value under the path's key, else under the nearest shorter path that has one. */
export function lookupByPath<T>(map: Readonly<Record<string, T>> | undefined, path: string): T | undefined {
  if (!map) return undefined;
  if (Object.prototype.hasOwnProperty.call(map, path)) return map[path];
  for (const key of pathFallbacks(path)) if (Object.prototype.hasOwnProperty.call(map, key)) return map[key];
  return undefined;
}

export interface HelpSiteMapInput {
  home: string;
  pages: Readonly<Record<string, string>>;
  extraPages?: readonly string[];
}

export interface HelpSiteMap {
  home: string;
  pageUrl: (pagePath: string) => string;
  urlForRoute: (routePath: string) => string;
  urls: string[];
}

export function helpSiteMap({ home, pages, extraPages = [] }: HelpSiteMapInput): HelpSiteMap {
  const base = home.endsWith('/') ? home : `${home}/`;
  const pageUrl = (pagePath: string) => {
    const cut = pagePath.search(/[?#]/);
    const path = (cut < 0 ? pagePath : pagePath.slice(0, cut)).replace(/^\/+|\/+$/g, '');
    const rest = cut < 0 ? '' : pagePath.slice(cut);
    return path ? `${base}${path}/${rest}` : `${base}${rest}`;
  };
  const urlForRoute = (routePath: string) => {
    const page = lookupByPath(pages, routePath.split(/[?#]/)[0].replace(/\/+$/, '') || '/');
    return page === undefined ? base : pageUrl(page);
  };
  const urls = [...new Set([base, ...Object.values(pages).map(pageUrl), ...extraPages.map(pageUrl)])];
  return { home: base, pageUrl, urlForRoute, urls };
}
