// The licence list asset: read once per page life, filtered by kind and searched by name
// or licence.
export const LICENCES_PATH = '/third-party-licenses.json';

export type LicenceKind = 'app' | 'engine' | 'bundled' | 'lineage';
export type KindFilter = 'all' | 'app' | 'engine';

export interface LicenceEntry {
  name: string;
  version: string;
  license: string;
  repository: string;
  kind: LicenceKind;
  textRef: number;
}

export interface LicenceList {
  counts: { total: number; app: number; engine: number };
  texts: string[];
  packages: LicenceEntry[];
}

const KINDS: readonly string[] = ['app', 'engine', 'bundled', 'lineage'];

/** The asset as a list; throws when it is not one. */
export function parseLicenceList(value: unknown): LicenceList {
  const v = value as Partial<LicenceList> | null;
  if (!v || typeof v !== 'object' || !Array.isArray(v.texts) || !Array.isArray(v.packages) || !v.counts || typeof v.counts !== 'object') {
    throw new Error('malformed licence list');
  }
  for (const p of v.packages) {
    if (!p || typeof p.name !== 'string' || typeof p.version !== 'string' || typeof p.license !== 'string'
      || typeof p.repository !== 'string' || !KINDS.includes(p.kind) || !Number.isInteger(p.textRef)
      || p.textRef < -1 || p.textRef >= v.texts.length) {
      throw new Error('malformed licence entry');
    }
  }
  const c = v.counts as Record<string, unknown>;
  const n = (x: unknown) => (typeof x === 'number' ? x : 0);
  return { counts: { total: n(c.total), app: n(c.app), engine: n(c.engine) }, texts: v.texts as string[], packages: v.packages as LicenceEntry[] };
}

let cached: Promise<LicenceList> | null = null;

/** Fetched at most once per page life; after a failure, again at the next call. */
export function loadLicences(fetcher: typeof fetch = (...a) => fetch(...a)): Promise<LicenceList> {
  if (!cached) {
    const attempt = (async () => {
      const response = await fetcher(LICENCES_PATH);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      return parseLicenceList(await response.json());
    })();
    cached = attempt;
    attempt.catch(() => {
      if (cached === attempt) cached = null;
    });
  }
  return cached;
}

/** Forgets the kept list (tests). */
export function forgetLicences(): void {
  cached = null;
}

const lowered = new WeakMap<LicenceEntry, string>();
const searchText = (p: LicenceEntry) => {
  let t = lowered.get(p);
  if (t === undefined) {
    t = `${p.name.toLowerCase()}\n${p.license.toLowerCase()}`;
    lowered.set(p, t);
  }
  return t;
};

export function visibleEntries(list: LicenceList, filter: KindFilter, query: string): LicenceEntry[] {
  const q = query.trim().toLowerCase();
  return list.packages.filter((p) => (filter === 'all' || p.kind === filter) && (q === '' || searchText(p).includes(q)));
}

export function kindLabel(kind: LicenceKind): string {
  switch (kind) {
    case 'lineage':
      return 'Project';
    case 'app':
      return 'App (npm)';
    case 'engine':
      return 'Engine (Debian)';
    default:
      return 'Engine (built in)';
  }
}

export const entryKey = (p: LicenceEntry) => `${p.kind}:${p.name}@${p.version}`;

/** Only web addresses are handed to the opener; anything else is shown as text. */
export const isWebAddress = (url: string) => /^https?:\/\/[^\s]+$/i.test(url);

export const noTextSentence = (license: string) =>
  `Licensed under ${license}. Full licence text was not bundled with this package; see the project repository above.`;
