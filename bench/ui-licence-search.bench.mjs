// Licence search in the About section: one keystroke filters the whole list shipped in the
// asset. Figure: ms per keystroke (goal: under 50 ms), and as a ratio to a plain scan of the
// same names with String.includes, measured here.
import { miss, best } from './goal.mjs';
import { readFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { importUiModule } from './ui-bundle.mjs';

const bin = process.env.KESTRINE_BIN ?? join(process.cwd(), 'build', 'kestrine');
const assetPath = join(dirname(bin), 'src', 'config', 'ui-dist', 'third-party-licenses.json');
if (!existsSync(assetPath)) throw new Error(`no licence asset at ${assetPath}; build first`);
const { parseLicenceList, visibleEntries } = await importUiModule('shell/about/licences.ts');
const list = parseLicenceList(JSON.parse(readFileSync(assetPath, 'utf8')));

// Typing "apache", then "gtk", one character at a time, under each filter.
const keystrokes = [];
for (const word of ['apache', 'gtk', 'mit']) for (let i = 1; i <= word.length; i++) keystrokes.push(word.slice(0, i));

let sink = 0;
const search = best(() => {
  for (const filter of ['all', 'app', 'engine']) for (const q of keystrokes) sink += visibleEntries(list, filter, q).length;
}, 30) / (3 * keystrokes.length);
const names = list.packages.map((p) => p.name);
const plain = best(() => {
  for (let f = 0; f < 3; f++) for (const q of keystrokes) sink += names.filter((n) => n.includes(q)).length;
}, 30) / (3 * keystrokes.length);
console.log(`licence search: ${search.toFixed(3)} ms per keystroke over ${list.packages.length} entries `
  + `(${(search / plain).toFixed(2)}× a plain scan of the names; goal under 50 ms: ${(search / 50).toFixed(4)} of it)${miss(search < 50)}${sink < 0 ? '' : ''}`);
