// Writing Microtonic texts from PO-32 sounds: the 25 display rows, .mtdrum and .mtpreset.
// Three-way choices are written as the synthesiser plays them (its thirds), so an export
// comes back as the same sound.
import { choiceIndex, type SoundRecord } from '../kit';
import type { Params } from '../client';

export type RowValue =
  | { label: string }
  | { number: number; unit: string; plus?: boolean }
  | { mix: [number, number] };

export interface ExportRow {
  name: string;
  value: RowValue;
}

const hz = (v: number) => 20 * 1000 ** v;
const attackMs = (v: number) => (v <= 0 ? 0 : v * 10 ** ((12 * v - 7) / 5) * 1000);
const decayMs = (v: number) => 1000 * 10 ** (3 * v - 2);
const E = (v: number, top: number, k: number) => (v <= 0 ? 0 : top * Math.min(v, 1) * 10 ** (k * (Math.min(v, 1) - 1)));

export function exportRows(p: Params): ExportRow[] {
  const mod = choiceIndex('modMode', p.modMode);
  const linear = choiceIndex('nenvMod', p.nenvMod) === 1;
  let modRate: RowValue;
  if (mod === 0) {
    const r = Math.min(p.modRate, 1);
    modRate = p.modRate <= 0 ? { label: 'inf ms' } : { number: ((1.03 - r) / (3 * r)) * 1000, unit: ' ms' };
  } else if (mod === 1) modRate = { number: E(p.modRate, 2000, 3.5), unit: ' Hz' };
  else modRate = { number: E(p.modRate, 20000, 4), unit: ' Hz' };
  const n = 2 * p.modAmt - 1;
  const a = (1 - p.mix) * 100;
  const L = Math.max(p.level, 0.005);
  return [
    { name: 'OscWave', value: { label: ['Sine', 'Triangle', 'Saw'][choiceIndex('oscWave', p.oscWave)] } },
    { name: 'OscFreq', value: { number: hz(p.oscFreq), unit: ' Hz' } },
    { name: 'OscAtk', value: { number: attackMs(p.oscAtk), unit: ' ms' } },
    { name: 'OscDcy', value: { number: decayMs(p.oscDcy), unit: ' ms' } },
    { name: 'ModMode', value: { label: ['Decay', 'Sine', 'Noise'][mod] } },
    { name: 'ModRate', value: modRate },
    { name: 'ModAmt', value: { number: n * Math.abs(n) * (mod === 0 ? 96 : 48), unit: ' sm', plus: true } },
    { name: 'NFilMod', value: { label: ['LP', 'BP', 'HP'][choiceIndex('nfilMod', p.nfilMod)] } },
    { name: 'NFilFrq', value: { number: hz(p.nfilFrq), unit: ' Hz' } },
    { name: 'NFilQ', value: { number: 0.1 * 10 ** (5 * p.nfilQ), unit: '' } },
    { name: 'NStereo', value: { label: 'Off' } },
    { name: 'NEnvMod', value: { label: ['Exp', 'Linear', 'Mod'][choiceIndex('nenvMod', p.nenvMod)] } },
    { name: 'NEnvAtk', value: { number: attackMs(p.nenvAtk) / (linear ? 1.5 : 1), unit: ' ms' } },
    { name: 'NEnvDcy', value: { number: decayMs(p.nenvDcy) / (linear ? 1.5 : 1), unit: ' ms' } },
    { name: 'Mix', value: { mix: [a, 100 - a] } },
    { name: 'DistAmt', value: { number: p.distAmt * 100, unit: '' } },
    { name: 'EQFreq', value: { number: hz(p.eqFreq), unit: ' Hz' } },
    { name: 'EQGain', value: { number: p.eqGain * 80 - 40, unit: ' dB', plus: true } },
    { name: 'Level', value: { number: 60 * L - 49 - 1 / L, unit: ' dB' } },
    { name: 'Pan', value: { number: 0, unit: '' } },
    { name: 'Output', value: { label: 'A' } },
    { name: 'Choke', value: { label: 'Off' } },
    { name: 'OscVel', value: { number: p.oscVel * 200, unit: '%' } },
    { name: 'NVel', value: { number: p.nVel * 200, unit: '%' } },
    { name: 'ModVel', value: { number: p.modVel * 200, unit: '%' } },
  ];
}

const crlf = (text: string) => text.replace(/\n/g, '\r\n');

function drumValue(value: RowValue): string {
  if ('label' in value) return value.label;
  if ('mix' in value) return `${value.mix[0].toFixed(8)} / ${value.mix[1].toFixed(8)}`;
  const text = value.number.toFixed(8);
  return `${value.plus && value.number >= 0 ? '+' : ''}${text}${value.unit}`;
}

/** The .mtdrum text of one end of a sound. */
export function mtdrumText(params: Params): string {
  const lines = exportRows(params)
    .filter((r) => r.name !== 'Output' && r.name !== 'Choke')
    .map((r) => `\t${r.name}: ${drumValue(r.value)}`);
  return crlf(`MicrotonicDrumPatchV3: {\n${lines.join('\n')}\n}\n`);
}

/** Rounded to 4 decimals in its shortest form, ".0" added to a whole number. */
export function presetNumber(x: number): string {
  const text = String(Number(x.toFixed(4)) + 0);
  return /[.e]/.test(text) ? text : `${text}.0`;
}

function presetValue(value: RowValue): string {
  if ('label' in value) return value.label;
  if ('mix' in value) return `${presetNumber(value.mix[0])} / ${presetNumber(value.mix[1])}`;
  return `${presetNumber(value.number)}${value.unit}`;
}

/** The name written for a sound: quotes and line breaks become blanks; "Sound NN" when unnamed. */
export function presetDrumName(name: string | undefined, soundNumber: number): string {
  if (!name || !name.trim()) return `Sound ${String(soundNumber).padStart(2, '0')}`;
  return name.replace(/["\r\n]/g, ' ').trim() || 'Sound';
}

const LETTERS = 'abcdefghijkl';
const DASHES = `"${'-'.repeat(16)}"`;

/** The .mtpreset text of sounds offset+1 .. offset+8, from their left (A) or right (B) ends. */
export function mtpresetText(instruments: readonly SoundRecord[], names: readonly string[], offset: number, side: 'left' | 'right'): string {
  const lines = [
    'MicrotonicPresetV3: {',
    '\tPattern: "a"',
    '\tStepRate: "1/16"',
    '\tSwing: "0.0%"',
    '\tFillRate: "2.0x"',
    '\tMastVol: "0.0 dB"',
    `\tMutes: { ${new Array(8).fill('"Off"').join(', ')} }`,
    '\tDrumPatches: {',
  ];
  for (let k = 1; k <= 8; k++) {
    const index = offset + k - 1;
    const sound = instruments[index];
    lines.push(`\t\t"${k}": {`);
    lines.push(`\t\t\tName: "${presetDrumName(names[index], index + 1)}"`);
    lines.push('\t\t\tModified: true');
    for (const row of exportRows(sound[side])) lines.push(`\t\t\t${row.name}: "${presetValue(row.value)}"`);
    lines.push('\t\t}');
  }
  lines.push('\t}', '\tPatterns: {');
  for (const letter of LETTERS) {
    lines.push(`\t\t${letter}: {`, '\t\t\tLength: 16');
    if (letter !== 'l') lines.push('\t\t\tChained: false');
    for (let d = 1; d <= 8; d++) {
      lines.push(`\t\t\t"${d}": {`, `\t\t\t\tTriggers: ${DASHES}`, `\t\t\t\tAccents:  ${DASHES}`, `\t\t\t\tFills:    ${DASHES}`, '\t\t\t}');
    }
    lines.push('\t\t}');
  }
  lines.push('\t}', '}', '');
  return crlf(lines.join('\n'));
}

/** A kit or sound name as one plain file-name part. */
export function sanitiseExportName(name: string, fallback: string): string {
  return name.replace(/[\\/:*?"<>|\r\n]+/g, '_').trim() || fallback;
}

export interface ExportFile {
  name: string;
  text: string;
}

export function microtonicExportFiles(kitName: string, instruments: readonly SoundRecord[], names: readonly string[], alsoB: boolean): ExportFile[] {
  const kit = sanitiseExportName(kitName, 'Kit');
  const files: ExportFile[] = [
    { name: `${kit} 1-8.mtpreset`, text: mtpresetText(instruments, names, 0, 'left') },
    { name: `${kit} 9-16.mtpreset`, text: mtpresetText(instruments, names, 8, 'left') },
  ];
  if (alsoB) {
    files.push(
      { name: `${kit} 1-8 B.mtpreset`, text: mtpresetText(instruments, names, 0, 'right') },
      { name: `${kit} 9-16 B.mtpreset`, text: mtpresetText(instruments, names, 8, 'right') },
    );
  }
  return files;
}

/** "{name}.mtdrum" for the selected sound. */
export function mtdrumFileName(name: string | undefined, soundNumber: number): string {
  const base = name && name.trim() ? name : `Sound ${String(soundNumber).padStart(2, '0')}`;
  return `${sanitiseExportName(base, 'Sound')}.mtdrum`;
}

/** The k-th try's name: " (k)" before the final " 1-8 B.mtpreset" part, or appended. */
export function numberedPresetName(name: string, k: number): string {
  if (k <= 1) return name;
  const m = / \d+-\d+(?: ?B)?\.mtpreset$/.exec(name);
  return m ? `${name.slice(0, m.index)} (${k})${name.slice(m.index)}` : `${name} (${k})`;
}

/** "Kit 2026-01-02" for the export dialog. */
export function exportKitName(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `Kit ${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

export function exportDialogText(onlySounds: boolean): string {
  return 'Microtonic has 8 drum channels, so the 16 sounds save as two presets: 1 to 8 and 9 to 16.'
    + (onlySounds ? ' Only the sounds are exported, not the patterns.' : '')
    + ' Load each into Microtonic, or back into this app.';
}

/** "Two files, saved to Downloads" */
export function exportListHeading(count: number, exportFolder: string | null): string {
  const folder = exportFolder ? exportFolder.replace(/[/\\]+$/, '').split(/[/\\]/).pop() || exportFolder : 'Downloads';
  return `${count === 4 ? 'Four' : 'Two'} files, saved to ${folder}`;
}

export function exportNotice(result: { count: number; folder: string | null; numbered: string | null }): string {
  return `Saved ${result.count} presets${result.folder ? ` to ${result.folder}` : ''}${result.numbered ? `, numbered ${result.numbered} so earlier ones stay` : ''}.`;
}
