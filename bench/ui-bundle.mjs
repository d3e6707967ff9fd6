// Bundles one of the UI's TypeScript packages for Node, so benchmarks run the shipped code.
import { createRequire } from 'node:module';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../ui');
const require = createRequire(join(ui, 'package.json'));

export async function importUiPackage(name) {
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const out = join(mkdtempSync(join(tmpdir(), 'kestrine-bench-')), `${name}.mjs`);
  const bundle = await rolldown({
    input: join(ui, 'packages', name, 'src', 'index.ts'),
    platform: 'node',
    resolve: { alias: { '@kestrine/native': join(ui, 'packages', 'native', 'src', 'index.ts') } },
    logLevel: 'silent',
  });
  await bundle.write({ file: out, format: 'esm' });
  await bundle.close();
  return import(pathToFileURL(out).href);
}
