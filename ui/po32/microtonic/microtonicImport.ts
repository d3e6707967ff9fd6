// Loading Microtonic drums into the Studio's kit, with the exact notices.
import { defaultParams, type Params } from '../client';
import { UserFacingError, describeFailure, failureTexts } from '@kestrine/app-services';
import { plural } from '@kestrine/ui';
import {
  drumName, joinAnd, looksLikeWholePreset, MTDRUM_FIELDS, namedFields, normaliseText, quotedList, splitPreset, wordList,
  type MtdrumField,
} from './presetText';

export type MorphSide = 'both' | 'left' | 'right';

export const SIDE_LABELS: Record<MorphSide, string> = { both: 'Morph A and B', left: 'Morph A', right: 'Morph B' };

export interface SoundChange {
  index: number;
  params: Params;
  side: MorphSide;
  /** The new name; absent leaves the name. */
  name?: string;
}

/** What the import needs of the Studio. */
export interface MicrotonicHost {
  selected: number;
  mtdrumText: string;
  setMtdrumText(text: string): void;
  setStatus(text: string): void;
  clearStatus(text: string): void;
  /** Runs the work with the Studio busy. */
  runBusy<T>(work: () => Promise<T>): Promise<T>;
  /** Sets the sounds' ends in one step, forgetting their pitch. */
  applySoundEnds(changes: readonly SoundChange[]): void;
  parseMtdrum(text: string): Promise<Params>;
  statusToast(id: string, text: string, state?: 'done' | 'partial' | 'failed'): void;
}

export const WHOLE_PRESET_TEXT = 'That looks like a whole preset, not one drum. Use Load .mtpreset to spread its 8 drums across the kit.';

/**
 * The drum's parameters; those its text leaves out take the default sound's values rather
 * than the parser's zeros (silence, -40 dB of EQ, -96 semitones of modulation).
 */
export async function parseDrum(text: string, parse: (text: string) => Promise<Params>): Promise<{ params: Params; missing: MtdrumField[] }> {
  const parsed = await parse(text);
  const named = namedFields(text);
  const defaults = defaultParams();
  const params = { ...parsed };
  const missing: MtdrumField[] = [];
  for (const [name, key] of MTDRUM_FIELDS) {
    if (named.has(name)) continue;
    params[key] = defaults[key];
    missing.push(name);
  }
  return { params, missing };
}

/** Up to this many missing names are listed; more are counted. */
const LISTED_MISSING = 6;

function missingList(missing: readonly MtdrumField[]): string {
  return missing.length > LISTED_MISSING ? `${missing.length} of ${MTDRUM_FIELDS.length} settings` : joinAnd(missing);
}

/** " Level and EQGain weren't in it, so they took their defaults." (empty when nothing is missing). */
export function missingNotice(missing: readonly MtdrumField[]): string {
  if (!missing.length) return '';
  return missing.length === 1
    ? ` ${missing[0]} wasn't in it, so it took its default.`
    : ` ${missingList(missing)} weren't in it, so they took their defaults.`;
}

const withoutExtension = (fileName: string, ext: string) =>
  (fileName.toLowerCase().endsWith(ext) ? fileName.slice(0, -ext.length) : fileName);

/** Loads one drum's text into the selected sound; `fileName` when it came from a file. */
export async function importMtdrumText(host: MicrotonicHost, text: string, side: MorphSide, fileName?: string): Promise<void> {
  const n = host.selected + 1;
  const target = `sound ${n}, ${SIDE_LABELS[side]}`;
  const action = fileName === undefined ? 'Import .mtdrum' : 'Import .mtdrum file';
  const status = `${action} into ${target}...`;
  host.setStatus(status);
  try {
    await host.runBusy(async () => {
      if (looksLikeWholePreset(text)) throw new UserFacingError(WHOLE_PRESET_TEXT);
      const normalised = normaliseText(text);
      const { params, missing } = await parseDrum(normalised, (t) => host.parseMtdrum(t));
      const name = drumName(normalised.split('\n'));
      const change: SoundChange = { index: host.selected, params, side };
      if (side !== 'right' && name) change.name = name;
      host.applySoundEnds([change]);
      const source = name ? `“${name}”` : fileName === undefined ? 'the pasted patch' : `“${withoutExtension(fileName, '.mtdrum')}”`;
      const notice = `Loaded ${source} into ${target}.${side === 'right' ? ' Name unchanged.' : ''}${missingNotice(missing)}`;
      host.statusToast('microtonic-import', notice, missing.length ? 'partial' : 'done');
    });
  } catch (error) {
    host.statusToast('microtonic-import', describeFailure(`${action} into ${target}`, error, failureTexts.mtdrum(n)), 'failed');
  } finally {
    host.clearStatus(status);
  }
}

/** "Parse Pasted Text". */
export function importMtdrum(host: MicrotonicHost, side: MorphSide): Promise<void> {
  return importMtdrumText(host, host.mtdrumText, side);
}

/** "Load .mtdrum File": the text goes into the box too. */
export async function importMtdrumFile(host: MicrotonicHost, file: Blob & { name: string }, side: MorphSide): Promise<void> {
  let text: string;
  try {
    text = await file.text();
  } catch (error) {
    const n = host.selected + 1;
    host.statusToast('microtonic-import', describeFailure(`Import .mtdrum file into sound ${n}, ${SIDE_LABELS[side]}`, error, failureTexts.mtdrum(n)), 'failed');
    return;
  }
  host.setMtdrumText(text);
  await importMtdrumText(host, text, side, file.name);
}

interface PresetOutcome {
  text: string;
  state: 'done' | 'partial' | 'failed';
  changes: SoundChange[];
}

/** Reads a preset's drums into sounds offset+1..offset+8: the changes and the notice. */
export async function readPreset(text: string, fileName: string, offset: 0 | 8, side: MorphSide, parse: (text: string) => Promise<Params>): Promise<PresetOutcome> {
  const file = `“${withoutExtension(fileName, '.mtpreset')}”`;
  let blocks = splitPreset(text);
  if (blocks.length === 0) blocks = [{ number: null, lines: normaliseText(text).split('\n') }];
  const numbered = blocks.some((b) => b.number !== null);
  const read = new Map<number, { params: Params; name: string | null; label: string; missing: MtdrumField[] }>();
  const failed = new Map<number, string>();
  const didntFit: string[] = [];
  let unreadable = 0;
  let position = 0;
  for (const block of blocks) {
    position++;
    const name = drumName(block.lines);
    const label = name ?? `drum ${block.number ?? position}`;
    const slot = block.number !== null ? block.number - 1 : read.size;
    if (slot < 0 || slot > 7 || read.has(slot) || failed.has(slot)) {
      didntFit.push(label);
      continue;
    }
    try {
      read.set(slot, { ...(await parseDrum(block.lines.join('\n'), parse)), name, label });
    } catch {
      if (block.number !== null) failed.set(slot, label);
      else unreadable++;
    }
  }
  if (read.size === 0) {
    const text2 = failed.size > 0
      ? `I couldn't read ${quotedList([...failed.values()])} in ${file}. Nothing changed.`
      : `I found no drum patches in ${file}. Nothing changed.`;
    return { text: text2, state: 'failed', changes: [] };
  }
  const slots = [...read.keys()].sort((a, b) => a - b);
  const changes: SoundChange[] = slots.map((s) => {
    const change: SoundChange = { index: offset + s, params: read.get(s)!.params, side };
    if (side !== 'right') change.name = read.get(s)!.name ?? '';
    return change;
  });
  const missing = numbered ? [0, 1, 2, 3, 4, 5, 6, 7].filter((s) => !read.has(s) && !failed.has(s)) : [];
  const trouble = missing.length > 0 || failed.size > 0 || didntFit.length > 0 || unreadable > 0;
  const what = trouble ? `${read.size} of 8 sounds` : plural(read.size, 'sound');
  let message = `Loaded ${what} from ${file} into ${wordList('sound', slots.map((s) => offset + s + 1))}, ${SIDE_LABELS[side]}.`;
  if (side === 'right') message += read.size === 1 ? ' Name unchanged.' : ' Sound names unchanged.';
  if (missing.length) {
    message += ` ${wordList('sound', missing.map((s) => offset + s + 1), true)} unchanged: the file has no ${wordList('drum', missing.map((s) => s + 1))}.`;
  }
  if (failed.size) {
    const slotsFailed = [...failed.keys()].sort((a, b) => a - b);
    message += ` ${wordList('sound', slotsFailed.map((s) => offset + s + 1), true)} unchanged: couldn't read ${quotedList(slotsFailed.map((s) => failed.get(s)!))}.`;
  }
  if (didntFit.length) message += ` ${quotedList(didntFit)} didn't fit.`;
  if (unreadable) message += ` Skipped ${plural(unreadable, 'unreadable part')}.`;
  const lacking = slots.map((s) => read.get(s)!).filter((d) => d.missing.length);
  if (lacking.length) {
    message += ` Defaults filled in what the file left out: ${joinAnd(lacking.map((d) => `“${d.label}” (${missingList(d.missing)})`))}.`;
  }
  return { text: message, state: trouble || lacking.length ? 'partial' : 'done', changes };
}

/** "Load .mtpreset Into Sounds 1–8 / 9–16". */
export async function importMtpresetFile(host: MicrotonicHost, file: Blob & { name: string }, offset: 0 | 8, side: MorphSide): Promise<void> {
  const status = 'Import .mtpreset...';
  host.setStatus(status);
  try {
    await host.runBusy(async () => {
      const outcome = await readPreset(await file.text(), file.name, offset, side, (t) => host.parseMtdrum(t));
      if (outcome.changes.length) host.applySoundEnds(outcome.changes);
      host.statusToast('microtonic-import', outcome.text, outcome.state);
    });
  } catch (error) {
    host.statusToast('microtonic-import', describeFailure('Import .mtpreset', error, failureTexts.mtpreset), 'failed');
  } finally {
    host.clearStatus(status);
  }
}
