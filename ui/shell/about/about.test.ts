import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildLicenceAsset, normaliseRepository, packageRootOf, parseCopyright } from '../../scripts/thirdPartyLicences.mjs';
import { forgetLicences, isWebAddress, kindLabel, loadLicences, noTextSentence, parseLicenceList, visibleEntries, type LicenceList } from './licences';
import { createVersionHook } from './AboutSection';

const entry = (name: string, kind: string, license: string, text: string | null) => ({ name, version: '1.0.0', license, repository: '', kind, text });

const asset = buildLicenceAsset([
  entry('react', 'app', 'MIT', 'MIT text'),
  entry('zlib1g', 'engine', 'Zlib', 'zlib text'),
  entry('clsx', 'app', 'MIT', 'MIT text\r\n'),
  entry('libwebp7', 'engine', 'BSD-3-Clause', null),
  entry('libsoup-3.0-0', 'engine', 'LGPL-2+ or Apache-2.0', 'soup'),
  entry('pocketwire', 'bundled', 'MIT', 'MIT text'),
  entry('DSEG', 'lineage', 'OFL-1.1', null),
]) as unknown as LicenceList & { counts: Record<string, number> };

describe('the licence asset', () => {
  it('counts agree with the lists; texts are kept once; no text is -1', () => {
    expect(asset.counts).toEqual({ total: 7, app: 2, engine: 3, lineage: 2, uniqueTexts: 3 });
    expect(asset.packages.map((p) => p.name)).toEqual(['clsx', 'react', 'libsoup-3.0-0', 'libwebp7', 'zlib1g', 'pocketwire', 'DSEG']);
    expect(asset.packages.find((p) => p.name === 'libwebp7')!.textRef).toBe(-1);
    expect(new Set(asset.packages.filter((p) => p.license === 'MIT').map((p) => p.textRef)).size).toBe(1);
  });

  it('is the same for the same inputs in any order', () => {
    const shuffled = buildLicenceAsset([entry('b', 'app', 'MIT', 'x'), entry('a', 'app', 'ISC', 'y')]);
    expect(JSON.stringify(shuffled)).toBe(JSON.stringify(buildLicenceAsset([entry('a', 'app', 'ISC', 'y'), entry('b', 'app', 'MIT', 'x')])));
  });

  it.each<[unknown, string]>([
    ['git+https://github.com/facebook/react.git', 'https://github.com/facebook/react'],
    [{ type: 'git', url: 'git://github.com/a/b.git' }, 'https://github.com/a/b'],
    ['github:mantinedev/mantine', 'https://github.com/mantinedev/mantine'],
    ['owner/repo', 'https://github.com/owner/repo'],
    ['git@github.com:x/y.git', 'https://github.com/x/y'],
    [undefined, ''],
  ])('repository %j', (repo, url) => expect(normaliseRepository(repo)).toBe(url));

  it('finds package folders and reads DEP-5 copyright files', () => {
    expect(packageRootOf('/u/node_modules/@mantine/core/esm/index.mjs')).toBe('/u/node_modules/@mantine/core');
    expect(packageRootOf('/u/node_modules/a/node_modules/b/x.js')).toBe('/u/node_modules/a/node_modules/b');
    expect(packageRootOf('/u/shell/main.tsx')).toBeNull();
    const dep5 = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nSource: https://gitlab.gnome.org/GNOME/glib\n\nFiles: debian/*\nLicense: GPL-2+\n\nFiles: *\nCopyright: x\nLicense: LGPL-2.1+\n';
    expect(parseCopyright(dep5)).toEqual({ license: 'LGPL-2.1+', source: 'https://gitlab.gnome.org/GNOME/glib' });
    expect(parseCopyright('This package was debianized by someone.')).toEqual({ license: null, source: null });
  });
});

describe('filters and search', () => {
  const list = parseLicenceList(JSON.parse(JSON.stringify(asset)));
  it.each<[string, 'all' | 'app' | 'engine', string, string[]]>([
    ['all', 'all', '', ['clsx', 'react', 'libsoup-3.0-0', 'libwebp7', 'zlib1g', 'pocketwire', 'DSEG']],
    ['App leaves out built-in libraries and lineage', 'app', '', ['clsx', 'react']],
    ['licence search, any case', 'all', 'apache', ['libsoup-3.0-0']],
    ['name search in upper case', 'all', 'REACT', ['react']],
    ['kind filter kept with a search', 'engine', 'bsd', ['libwebp7']],
    ['kind filter kept after clearing the search', 'engine', '  ', ['libsoup-3.0-0', 'libwebp7', 'zlib1g']],
    ['no match', 'app', 'zlib', []],
  ])('%s', (_n, filter, query, names) => {
    expect(visibleEntries(list, filter, query).map((p) => p.name)).toEqual(names);
  });

  it('labels, the fallback sentence and which addresses open', () => {
    expect(['lineage', 'app', 'engine', 'bundled'].map((k) => kindLabel(k as 'app'))).toEqual(['Project', 'App (npm)', 'Engine (Debian)', 'Engine (built in)']);
    expect(noTextSentence('BSD-3-Clause')).toBe('Licensed under BSD-3-Clause. Full licence text was not bundled with this package; see the project repository above.');
    expect([isWebAddress('https://x.test/a'), isWebAddress('http://x.test'), isWebAddress('file:///etc/passwd'), isWebAddress('javascript:alert(1)')]).toEqual([true, true, false, false]);
  });

  it.each<[string, unknown]>([
    ['not an object', 'x'],
    ['no packages', { counts: {}, texts: [] }],
    ['a text reference past the end', { counts: {}, texts: [], packages: [{ name: 'a', version: '1', license: 'MIT', repository: '', kind: 'app', textRef: 0 }] }],
    ['an unknown kind', { counts: {}, texts: [], packages: [{ name: 'a', version: '1', license: 'MIT', repository: '', kind: 'os', textRef: -1 }] }],
  ])('a malformed asset is refused: %s', (_n, value) => {
    expect(() => parseLicenceList(value)).toThrow();
  });
});

describe('loading the asset', () => {
  afterEach(() => forgetLicences());
  it('reads once per page life, and again after a failure', async () => {
    const fetcher = vi.fn()
      .mockResolvedValueOnce(new Response('nope', { status: 404 }))
      .mockResolvedValueOnce(new Response(JSON.stringify(asset)));
    await expect(loadLicences(fetcher)).rejects.toThrow('HTTP 404');
    const list = await loadLicences(fetcher);
    expect(await loadLicences(fetcher)).toBe(list);
    expect(fetcher).toHaveBeenCalledTimes(2);
  });
});

describe('the version hook', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  it.each<[string, number[], number]>([
    ['three clicks 400 ms apart activate', [0, 400, 400], 1],
    ['two clicks and a third after 600 ms do not', [0, 400, 600], 0],
    ['six quick clicks activate twice', [0, 10, 10, 10, 10, 10], 2],
  ])('%s', (_n, gaps, activations) => {
    const activate = vi.fn();
    const hook = createVersionHook(activate);
    for (const gap of gaps) {
      vi.advanceTimersByTime(gap);
      hook.click();
    }
    expect(activate).toHaveBeenCalledTimes(activations);
  });
});
