// The UI's modules import one another without a loop: a loop leaves one side reading the
// other half-initialised, and a reader meets no place to start. Type-only imports count too.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const UI = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ROOTS = ['shell', 'packages', 'po32', 'po33', 'recycleBin', 'fixtures'];
const SOURCE = /\.(ts|tsx)$/;

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name === 'dist') continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (SOURCE.test(name) && !name.endsWith('.d.ts')) out.push(path);
  }
  return out;
}

const isFile = (path: string) => {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
};

/** The UI file an import names, as the bundler's aliases and extensions find it; null outside the UI. */
function resolveImport(from: string, specifier: string, ui: string, exists: (path: string) => boolean): string | null {
  const bare = specifier.replace(/\?.*$/, '');
  let base: string;
  const alias = /^@kestrine\/([^/]+)(\/worklet)?$/.exec(bare);
  if (alias) base = join(ui, 'packages', alias[1], 'src', alias[2] ? 'worklet' : 'index');
  else if (bare.startsWith('.')) base = resolve(dirname(from), bare);
  else return null;
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
    if (SOURCE.test(candidate) && exists(candidate)) return candidate;
  }
  return null;
}

/** Every import of each file (static, type-only, re-exports and dynamic ones) that names a UI file. */
function importGraph(files: string[], read: (path: string) => string, ui: string, exists: (path: string) => boolean): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const { importedFiles } = ts.preProcessFile(read(file), true, true);
    graph.set(file, importedFiles.map((i) => resolveImport(file, i.fileName, ui, exists)).filter((p): p is string => p !== null));
  }
  return graph;
}

/** The loops of a graph: its strongly connected parts of more than one file, or a file that imports itself. */
function importLoops(graph: Map<string, string[]>): string[][] {
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const loops: string[][] = [];
  const visit = (v: string) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) !== index.get(v)) return;
    const part: string[] = [];
    let w: string;
    do {
      w = stack.pop()!;
      onStack.delete(w);
      part.push(w);
    } while (w !== v);
    if (part.length > 1 || (graph.get(v) ?? []).includes(v)) loops.push(part.sort());
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return loops;
}

describe('the UI import graph', () => {
  it('finds a loop through a type-only import, an alias and a re-export, and none in a chain', () => {
    const ui = '/ui';
    const files: Record<string, string> = {
      '/ui/packages/a/src/index.ts': "export * from './one';",
      '/ui/packages/a/src/one.ts': "import type { T } from './two';\nexport const one = 1;",
      '/ui/packages/a/src/two.ts': "import { one } from '@kestrine/a';\nexport type T = typeof one;",
      '/ui/po32/chain.ts': "import { one } from '@kestrine/a';\nimport w from './w.worklet?worker&url';",
      '/ui/po32/w.worklet.ts': "import 'react';",
    };
    const graph = importGraph(Object.keys(files), (p) => files[p], ui, (p) => p in files);
    expect(importLoops(graph)).toEqual([['/ui/packages/a/src/index.ts', '/ui/packages/a/src/one.ts', '/ui/packages/a/src/two.ts']]);
  });

  it('has no loop', () => {
    const files = ROOTS.flatMap((r) => sources(join(UI, r)));
    const loops = importLoops(importGraph(files, (p) => readFileSync(p, 'utf8'), UI, isFile)).map((loop) => loop.map((f) => relative(UI, f)));
    expect(loops).toEqual([]);
  });
});
