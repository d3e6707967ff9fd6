// The PO-32 Library page's filter and sort over 10,000 records, in ms and as a ratio to a
// plain sort of the same names (the reference, measured here); goal: under 50 ms.
import { miss, best } from './goal.mjs';
import { importUiModule } from './ui-bundle.mjs';

const { libraryView, NO_FILTERS } = await importUiModule('po32/library/libraryQuery.ts');

const TYPES = ['kit', 'voice', 'pattern', 'snapshot'];
const WORDS = ['Kick', 'Snare', 'Éclair', 'hat', 'Bass', 'Tom', 'Clap', 'Rim', 'Zap', 'Noise'];
const records = Array.from({ length: 10_000 }, (_, i) => ({
  id: `r${i}`,
  name: `${WORDS[i % WORDS.length]} ${WORDS[(i * 7) % WORDS.length]} ${i}`,
  type: TYPES[i % 4],
  tags: i % 3 === 0 ? ['Demo', 'Soft'] : i % 5 === 0 ? ['Loud'] : [],
  favorite: i % 11 === 0,
  createdAt: i,
  modifiedAt: (i * 7919) % 10_000,
  data: {},
}));

let sink = 0;
const cases = [
  ['search "a", sorted by name', { ...NO_FILTERS, search: 'a' }, { field: 'name', direction: 'asc' }],
  ['all, newest first', NO_FILTERS, { field: 'modifiedAt', direction: 'desc' }],
  ['tag and type, by name descending', { ...NO_FILTERS, type: 'kit', tags: ['Demo'] }, { field: 'name', direction: 'desc' }],
];
const names = records.map((r) => r.name);
const reference = best(() => { sink += [...names].sort().length; }, 20);
for (const [label, filters, sort] of cases) {
  const ms = best(() => { sink += libraryView(records, filters, sort, 3).pageItems.length; }, 20);
  console.log(`library ${label} (10,000 records): ${ms.toFixed(2)} ms  (${(ms / reference).toFixed(2)}× a plain sort of the names; goal: under 50 ms, ${(ms / 50).toFixed(3)} of it)${miss(ms < 50)}${sink < 0 ? '' : ''}`);
}
