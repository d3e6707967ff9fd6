// Bundles UI TypeScript modules for Node, so benchmarks and IPC tests run the shipped code.
import { createRequire } from 'node:module';
import { mkdtempSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname, basename } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../ui');
const require = createRequire(join(ui, 'package.json'));

// @kestrine/<name> is packages/<name>/src/index.ts, as in the Vite config.
const aliases = () => Object.fromEntries(
  readdirSync(join(ui, 'packages')).map((name) => [`@kestrine/${name}`, join(ui, 'packages', name, 'src', 'index.ts')]));

/** Style sheets mean nothing to a benchmark's bundle; the kit's CSS imports become empty modules. */
export const noCss = {
  name: 'kestrine-no-css',
  resolveId: (source) => (source.endsWith('.css') ? '\0kestrine-empty-css' : null),
  load: (id) => (id === '\0kestrine-empty-css' ? 'export default {};' : null),
};

/** Worklet modules (`?worker&url`) run only in a browser; Node gets their name as the URL. */
export const workletUrls = {
  name: 'kestrine-worklet-urls',
  resolveId: (source) => (source.endsWith('?worker&url') ? `\0kestrine-worklet:${source}` : null),
  load: (id) => (id.startsWith('\0kestrine-worklet:') ? `export default ${JSON.stringify(id.slice(19))};` : null),
};

/** Bundles a module given by its path under ui/ (with everything it imports) and imports it. */
export async function importUiModule(entry) {
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const out = join(mkdtempSync(join(tmpdir(), 'kestrine-bundle-')), `${basename(dirname(entry))}-${basename(entry, '.ts')}.mjs`);
  const bundle = await rolldown({
    input: join(ui, entry),
    platform: 'node',
    resolve: { alias: aliases() },
    transform: { jsx: { runtime: 'automatic' } },
    plugins: [noCss, workletUrls],
    logLevel: 'silent',
  });
  // One file: dynamic imports are inlined.
  await bundle.write({ file: out, format: 'esm', codeSplitting: false });
  await bundle.close();
  return import(pathToFileURL(out).href);
}

export function importUiPackage(name) {
  return importUiModule(join('packages', name, 'src', 'index.ts'));
}
