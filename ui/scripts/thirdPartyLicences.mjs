// Writes "/third-party-licenses.json" at build time: the npm packages the bundle ships,
// the Debian packages whose libraries the native program links (their copyright files),
// the libraries built from our own sources, and the lineage entry. Deterministic: the
// same inputs give the same bytes.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, realpathSync } from 'node:fs';
import { join, resolve, sep } from 'node:path';

export const KINDS = { app: 'app', engine: 'engine', bundled: 'bundled', lineage: 'lineage' };
const KIND_ORDER = [KINDS.app, KINDS.engine, KINDS.bundled, KINDS.lineage];

// The pkg-config modules the native program links; their libraries and everything those
// load make up the engine's packages.
export const NATIVE_MODULES = [
  'webkit2gtk-4.1', 'gtk+-3.0', 'libsoup-3.0', 'glib-2.0', 'gio-2.0', 'libbrotlidec', 'libcrypto', 'icu-uc', 'icu-i18n',
  'spdlog', 'libsecret-1',
];
const RUNTIME_LIBS = ['libstdc++.so.6', 'libgcc_s.so.1', 'libc.so.6', 'libm.so.6'];

const MIT = (holder) => `MIT License

Copyright (c) ${holder}

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
`;

export const BUNDLED = [
  { name: 'pocketwire', version: '1.4.2', license: 'MIT', repository: 'https://github.com/fenwright/pocketwire', kind: KINDS.bundled, text: MIT('Fenwright Studio') },
  { name: 'vorlig', version: '1.4.2', license: 'MIT', repository: 'https://github.com/fenwright/vorlig', kind: KINDS.bundled, text: MIT('Fenwright Studio') },
];

export const LINEAGE = [
  { name: 'DSEG', version: '0.46', license: 'OFL-1.1', repository: 'https://github.com/keshikan/DSEG', kind: KINDS.lineage, text: null },
];

const normaliseText = (text) => text.replace(/\r\n?/g, '\n').replace(/[ \t]+$/gm, '').trim();

/** The asset from package entries {name, version, license, repository, kind, text|null}. */
export function buildLicenceAsset(entries) {
  const sorted = [...entries].sort((a, b) =>
    KIND_ORDER.indexOf(a.kind) - KIND_ORDER.indexOf(b.kind) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)
      || (a.version < b.version ? -1 : a.version > b.version ? 1 : 0));
  const texts = [];
  const index = new Map();
  const packages = [];
  const seen = new Set();
  for (const e of sorted) {
    const id = `${e.kind}:${e.name}@${e.version}`;
    if (seen.has(id)) continue;
    seen.add(id);
    let textRef = -1;
    if (e.text && e.text.trim()) {
      const t = normaliseText(e.text);
      if (!index.has(t)) {
        index.set(t, texts.length);
        texts.push(t);
      }
      textRef = index.get(t);
    }
    packages.push({ name: e.name, version: e.version, license: e.license || 'No license specified', repository: e.repository || '', kind: e.kind, textRef });
  }
  const count = (kind) => packages.filter((p) => p.kind === kind).length;
  return {
    generatedNote: 'Generated when the application is built from the packages it ships. Do not edit.',
    counts: {
      total: packages.length,
      [KINDS.app]: count(KINDS.app),
      [KINDS.engine]: count(KINDS.engine),
      lineage: count(KINDS.lineage) + count(KINDS.bundled),
      uniqueTexts: texts.length,
    },
    texts,
    packages,
  };
}

// ---- npm packages of the bundle --------------------------------------------------------

export function normaliseRepository(repo) {
  let url = typeof repo === 'string' ? repo : repo && typeof repo.url === 'string' ? repo.url : '';
  url = url.trim();
  if (!url) return '';
  const short = /^(github|gitlab|bitbucket):(.+)$/.exec(url);
  if (short) return `https://${short[1]}.${short[1] === 'bitbucket' ? 'org' : 'com'}/${short[2]}`;
  if (/^[\w.-]+\/[\w.-]+$/.test(url)) return `https://github.com/${url}`;
  url = url.replace(/^git\+/, '').replace(/^git:\/\//, 'https://').replace(/^ssh:\/\/git@/, 'https://').replace(/^git@([^:]+):/, 'https://$1/');
  return url.replace(/\.git$/, '').replace(/#.*$/, '');
}

const LICENCE_FILE = /^(licen[cs]e|copying|unlicense)([.-].*)?$/i;

function licenceText(root) {
  const files = readdirSync(root).filter((f) => LICENCE_FILE.test(f)).sort();
  return files.length > 0 ? readFileSync(join(root, files[0]), 'utf8') : null;
}

/** The package folder of a module inside node_modules, or null. */
export function packageRootOf(moduleId) {
  const clean = moduleId.replace(/^\0/, '').split('?')[0];
  const at = clean.lastIndexOf(`${sep}node_modules${sep}`);
  if (at < 0) return null;
  const rest = clean.slice(at + 14).split(sep);
  const depth = rest[0].startsWith('@') ? 2 : 1;
  return clean.slice(0, at + 14) + rest.slice(0, depth).join(sep);
}

export function npmEntries(moduleIds) {
  const roots = new Set();
  for (const id of moduleIds) {
    const root = packageRootOf(id);
    if (root && existsSync(join(root, 'package.json'))) roots.add(root);
  }
  return [...roots].map((root) => {
    const pkg = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
    const license = typeof pkg.license === 'string' ? pkg.license : pkg.license?.type ?? (Array.isArray(pkg.licenses) ? pkg.licenses.map((l) => l.type).join(' OR ') : '');
    return { name: pkg.name, version: pkg.version, license: license || 'No license specified', repository: normaliseRepository(pkg.repository), kind: KINDS.app, text: licenceText(root) };
  });
}

// ---- Debian packages of the native program ----------------------------------------------

function run(cmd, args) {
  return spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20 }).stdout ?? '';
}

function libraryPaths() {
  const cache = run('ldconfig', ['-p']);
  const find = (file) => {
    const m = new RegExp(`^\\s*${file.replace(/[.+]/g, '\\$&')} \\(.*x86-64.*\\) => (\\S+)$`, 'm').exec(cache)
      ?? new RegExp(`^\\s*${file.replace(/[.+]/g, '\\$&')} \\(.*\\) => (\\S+)$`, 'm').exec(cache);
    return m ? m[1] : null;
  };
  const seeds = new Set();
  for (const mod of NATIVE_MODULES) {
    for (const flag of run('pkg-config', ['--libs-only-l', mod]).split(/\s+/).filter((f) => f.startsWith('-l'))) {
      const path = find(`lib${flag.slice(2)}.so`) ?? find(`lib${flag.slice(2)}.so.0`);
      if (path) seeds.add(realpathSync(path));
    }
  }
  for (const lib of RUNTIME_LIBS) {
    const path = find(lib);
    if (path) seeds.add(realpathSync(path));
  }
  const all = new Set(seeds);
  for (const lib of seeds) {
    for (const m of run('ldd', [lib]).matchAll(/=> (\/\S+)/g)) all.add(realpathSync(m[1]));
  }
  return [...all].sort();
}

/** DEP-5 copyright: the licence of "Files: *", else the first licence named; and its Source address. */
export function parseCopyright(text) {
  const paragraphs = text.replace(/\r\n?/g, '\n').split(/\n\s*\n/);
  const field = (p, name) => new RegExp(`^${name}:[ \\t]*(.*)$`, 'mi').exec(p)?.[1].trim() ?? null;
  let license = null;
  for (const p of paragraphs) {
    if (field(p, 'Files') === '*' && field(p, 'License')) {
      license = field(p, 'License');
      break;
    }
  }
  license ??= paragraphs.map((p) => field(p, 'License')).find((l) => l) ?? null;
  const source = field(paragraphs[0] ?? '', 'Source');
  return { license, source: source && /^https?:\/\//.test(source) ? source.split(/\s/)[0] : null };
}

export function debianEntries() {
  const paths = libraryPaths();
  const queries = [];
  for (const p of paths) {
    queries.push(p);
    if (p.startsWith('/usr/lib/')) queries.push(p.slice(4));
    else if (p.startsWith('/lib/')) queries.push(`/usr${p}`);
  }
  const owners = new Set();
  for (const line of run('dpkg', ['-S', ...queries]).split('\n')) {
    const m = /^([^:]+)(:[\w-]+)?: \//.exec(line);
    if (m) owners.add(m[1]);
  }
  const names = [...owners].sort();
  if (names.length === 0) throw new Error('no Debian packages found for the native libraries');
  const info = new Map();
  for (const line of execFileSync('dpkg-query', ['-W', '-f', '${Package}\t${Version}\t${Homepage}\n', ...names], { encoding: 'utf8' }).split('\n')) {
    const [name, version, homepage] = line.split('\t');
    if (name && !info.has(name)) info.set(name, { version, homepage });
  }
  return names.map((name) => {
    const file = `/usr/share/doc/${name}/copyright`;
    const text = existsSync(file) ? readFileSync(file, 'utf8') : null;
    const parsed = text ? parseCopyright(text) : { license: null, source: null };
    const { version = '', homepage = '' } = info.get(name) ?? {};
    return { name, version, license: parsed.license ?? 'No license specified', repository: parsed.source ?? homepage ?? '', kind: KINDS.engine, text };
  });
}

/** Vite plugin: emits the asset next to the page. */
export function thirdPartyLicences() {
  let root = process.cwd();
  return {
    name: 'kestrine-third-party-licences',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      const ids = new Set();
      for (const file of Object.values(bundle)) {
        if (file.type === 'chunk') for (const id of Object.keys(file.modules)) ids.add(id);
        // Files a style sheet pulls in (the shipped fonts) are assets, not modules.
        else for (const id of file.originalFileNames ?? []) ids.add(resolve(root, id));
      }
      for (const id of this.getModuleIds()) ids.add(id);
      const asset = buildLicenceAsset([...npmEntries(ids), ...debianEntries(), ...BUNDLED, ...LINEAGE]);
      this.emitFile({ type: 'asset', fileName: 'third-party-licenses.json', source: `${JSON.stringify(asset, null, 1)}\n` });
    },
  };
}
