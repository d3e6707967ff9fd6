// Reading Microtonic texts: normalising pasted text, splitting a preset into its drums,
// a drum's name, and the lists the import messages use.
import { pluralWord } from '@kestrine/ui';

/** "Key=Value" lines become "Key: Value"; every line break becomes LF. */
export function normaliseText(text: string): string {
  return text
    .split(/\r\n|\r|\n/)
    .map((line) => {
      const eq = line.indexOf('=');
      if (eq < 0) return line;
      const head = line.slice(0, eq);
      if (!/^\s*[A-Za-z][A-Za-z0-9_]*\s*$/.test(head)) return line;
      return `${head.replace(/\s+$/, '')}: ${line.slice(eq + 1).replace(/^\s+/, '')}`;
    })
    .join('\n');
}

export interface DrumBlock {
  number: number | null;
  lines: string[];
}

/** Brace depth change of a line, counting only outside double-quoted strings. */
function braceDelta(line: string): number {
  let delta = 0;
  let inString = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === '{') delta++;
    else if (c === '}') delta--;
  }
  return delta;
}

const DRUM_PATCHES = /^\s*DrumPatches\s*:\s*\{\s*$/;
const DRUM_START = /^\s*"?(\d+)"?\s*:\s*\{/;

function blocksFromDrumPatches(lines: string[]): DrumBlock[] | null {
  const at = lines.findIndex((l) => DRUM_PATCHES.test(l));
  if (at < 0) return null;
  const blocks: DrumBlock[] = [];
  let depth = 1;
  let current: DrumBlock | null = null;
  for (const line of lines.slice(at + 1)) {
    const before = depth;
    depth += braceDelta(line);
    const m = before === 1 ? DRUM_START.exec(line) : null;
    if (m && depth === 2) {
      current = { number: Number(m[1]), lines: [] };
      blocks.push(current);
    } else if (current && depth >= 2) current.lines.push(line);
    else if (current && depth < 2) current = null;
    if (depth <= 0) break;
  }
  return blocks.sort((a, b) => (a.number ?? 0) - (b.number ?? 0));
}

function blocksByName(lines: string[]): DrumBlock[] {
  const blocks: DrumBlock[] = [];
  for (const line of lines) {
    if (/^\s*Name/.test(line)) blocks.push({ number: null, lines: [line] });
    else if (blocks.length) blocks[blocks.length - 1].lines.push(line);
  }
  return blocks;
}

/** A preset's drums in order of their numbers, or the Name blocks of a text without DrumPatches. */
export function splitPreset(text: string): DrumBlock[] {
  const lines = normaliseText(text).split('\n');
  const numbered = blocksFromDrumPatches(lines);
  if (numbered && numbered.length > 0) return numbered;
  return blocksByName(lines);
}

/** The text holds a whole preset rather than one drum. */
export function looksLikeWholePreset(text: string): boolean {
  const lines = normaliseText(text).split('\n');
  return lines.some((l) => DRUM_PATCHES.test(l)) || blocksByName(lines).length > 1;
}

export function drumName(lines: readonly string[]): string | null {
  for (const line of lines) {
    const m = /^\s*Name\s*[:=]?\s*"?([^"]*)/.exec(line);
    if (m) return m[1].trim() || null;
  }
  return null;
}

/** "1 to 8", "1, 2 and 5": runs of three or more read as a range. */
export function numberList(numbers: readonly number[]): string {
  const sorted = [...new Set(numbers)].sort((a, b) => a - b);
  const items: string[] = [];
  for (let i = 0; i < sorted.length;) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    if (j - i >= 2) items.push(`${sorted[i]} to ${sorted[j]}`);
    else for (let k = i; k <= j; k++) items.push(String(sorted[k]));
    i = j + 1;
  }
  return joinAnd(items);
}

export function joinAnd(items: readonly string[]): string {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

/** "sound 3", "sounds 1 to 8"; capitalised where a sentence starts. */
export function wordList(word: string, numbers: readonly number[], capital = false): string {
  const unique = new Set(numbers);
  const text = `${pluralWord(unique.size, word)} ${numberList(numbers)}`;
  return capital ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

export function quotedList(labels: readonly string[]): string {
  return joinAnd(labels.map((l) => `“${l}”`));
}

/** A drum text's parameter names and the sound parameters they set. */
export const MTDRUM_FIELDS = [
  ['OscWave', 'oscWave'], ['OscFreq', 'oscFreq'], ['OscAtk', 'oscAtk'], ['OscDcy', 'oscDcy'], ['ModMode', 'modMode'],
  ['ModRate', 'modRate'], ['ModAmt', 'modAmt'], ['NFilMod', 'nfilMod'], ['NFilFrq', 'nfilFrq'], ['NFilQ', 'nfilQ'],
  ['NEnvMod', 'nenvMod'], ['NEnvAtk', 'nenvAtk'], ['NEnvDcy', 'nenvDcy'], ['Mix', 'mix'], ['DistAmt', 'distAmt'],
  ['EQFreq', 'eqFreq'], ['EQGain', 'eqGain'], ['Level', 'level'], ['OscVel', 'oscVel'], ['NVel', 'nVel'], ['ModVel', 'modVel'],
] as const;

export type MtdrumField = (typeof MTDRUM_FIELDS)[number][0];

/** Blanks, one trailing comma, then surrounding double quotes, as the drum parser trims. */
function trimPart(text: string): string {
  let t = text.replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '').replace(/[\t\n\r ]*,$/, '');
  if (t.length >= 2 && t.startsWith('"') && t.endsWith('"')) t = t.slice(1, -1).trim();
  return t;
}

/** The parameter names a drum's text names on a line of their own (names match exactly). */
export function namedFields(text: string): Set<MtdrumField> {
  const known = new Set<string>(MTDRUM_FIELDS.map(([name]) => name));
  const found = new Set<MtdrumField>();
  for (const line of text.split('\n')) {
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const name = trimPart(line.slice(0, colon));
    if (known.has(name)) found.add(name as MtdrumField);
  }
  return found;
}
