import { describe, expect, it, vi } from 'vitest';
import { defaultParams, type Params } from '../client';
import { houseKitSounds } from '../kit';
import { drumName, MTDRUM_FIELDS, namedFields, normaliseText, numberList, splitPreset, wordList } from './presetText';
import {
  exportNotice, exportRows, microtonicExportFiles, mtdrumFileName, mtdrumText, mtpresetText, numberedPresetName, presetNumber,
} from './exportText';
import { importMtdrumText, parseDrum, readPreset, WHOLE_PRESET_TEXT, type MicrotonicHost } from './microtonicImport';
import { saveMicrotonicFiles, type PresetFiles } from './saveMicrotonic';

describe('reading Microtonic text', () => {
  it.each([
    ['OscWave=Sine', 'OscWave: Sine'],
    ['  Osc_2 =   80 Hz', '  Osc_2: 80 Hz'],
    ['Name = "a=b"', 'Name: "a=b"'],
    ['two words=x', 'two words=x'],
    ['9lives=x', '9lives=x'],
    ['a\r\nb\rc', 'a\nb\nc'],
  ])('%j normalises to %j', (text, out) => {
    expect(normaliseText(text)).toBe(out);
  });

  it.each([
    ['Name: "Kick 1"', 'Kick 1'],
    ['  Name = Snare  ', 'Snare'],
    ['Name: ""', null],
    ['OscWave: Sine', null],
  ])('drum name of %j', (line, name) => {
    expect(drumName([line])).toBe(name);
  });

  it.each([
    [[1, 2, 3, 4, 5, 6, 7, 8], '1 to 8'],
    [[1, 2, 5], '1, 2 and 5'],
    [[1, 2], '1 and 2'],
    [[3], '3'],
    [[6, 1, 2, 3, 5], '1 to 3, 5 and 6'],
  ])('numbers %j read "%s"', (numbers, text) => {
    expect(numberList(numbers)).toBe(text);
  });

  it('words are singular for one number and capitalised at a sentence start', () => {
    expect(wordList('sound', [3])).toBe('sound 3');
    expect(wordList('sound', [6, 7, 8], true)).toBe('Sounds 6 to 8');
  });

  it('splits DrumPatches by number, braces inside strings not counting, and falls back to Name blocks', () => {
    const preset = [
      'MicrotonicPresetV3: {', '\tDrumPatches: {', '\t\t"2": {', '\t\t\tName: "B {"', '\t\t\tOscWave: "Saw"', '\t\t}',
      '\t\t"1": {', '\t\t\tName = "A"', '\t\t}', '\t}', '\tPatterns: {', '\t\t"3": {', '\t\t}', '\t}', '}',
    ].join('\r\n');
    const blocks = splitPreset(preset);
    expect(blocks.map((b) => b.number)).toEqual([1, 2]);
    expect(blocks[1].lines).toEqual(['\t\t\tName: "B {"', '\t\t\tOscWave: "Saw"']);
    expect(blocks[0].lines).toEqual(['\t\t\tName: "A"']);
    expect(splitPreset('junk\nName: a\nOscWave: Sine\n Name: b').map((b) => b.lines)).toEqual([['Name: a', 'OscWave: Sine'], [' Name: b']]);
  });
});

/** Every parameter line of a drum but the left-out ones; OscFreq reads 80 Hz. */
const drumLines = (leftOut: string[] = []) =>
  MTDRUM_FIELDS.filter(([name]) => !leftOut.includes(name) && name !== 'OscFreq').map(([name]) => `${name}: 1`);
const presetWith = (numbers: number[], bad: number[] = [], leftOut: Record<number, string[]> = {}) => [
  'MicrotonicPresetV3: {', '\tDrumPatches: {',
  ...numbers.flatMap((n) => [
    `\t\t"${n}": {`, `\t\t\tName: "Drum${n}"`, `\t\t\tOscFreq: ${bad.includes(n) ? 'BAD' : '80 Hz'}`,
    ...drumLines(leftOut[n]).map((l) => `\t\t\t${l}`), '\t\t}',
  ]),
  '\t}', '}',
].join('\n');
const parse = async (text: string): Promise<Params> => {
  if (text.includes('BAD') || !text.includes('OscFreq')) throw new Error('po32_parse_mtdrum: -5');
  return { ...defaultParams(), oscFreq: 0.3 };
};

describe('loading a preset', () => {
  it('drums 1, 2 and 9: two load, sounds 3 to 8 unchanged, drum 9 does not fit', async () => {
    const out = await readPreset(presetWith([1, 2, 9]), 'Set.mtpreset', 0, 'both', parse);
    expect(out.state).toBe('partial');
    expect(out.text).toBe('Loaded 2 of 8 sounds from “Set” into sounds 1 and 2, Morph A and B. Sounds 3 to 8 unchanged: the file has no drums 3 to 8. “Drum9” didn\'t fit.');
    expect(out.changes.map((c) => [c.index, c.name])).toEqual([[0, 'Drum1'], [1, 'Drum2']]);
  });

  it.each([
    ['all eight into 9-16', [1, 2, 3, 4, 5, 6, 7, 8], [], 8, 'both', 'done', 'Loaded 8 sounds from “Set” into sounds 9 to 16, Morph A and B.'],
    ['one unreadable, B side', [1, 2, 3, 4, 5, 6, 7, 8], [3], 0, 'right', 'partial',
      'Loaded 7 of 8 sounds from “Set” into sounds 1, 2 and 4 to 8, Morph B. Sound names unchanged. Sound 3 unchanged: couldn\'t read “Drum3”.'],
    ['one drum only', [1], [], 0, 'right', 'partial',
      'Loaded 1 of 8 sounds from “Set” into sound 1, Morph B. Name unchanged. Sounds 2 to 8 unchanged: the file has no drums 2 to 8.'],
  ] as const)('%s', async (_n, numbers, bad, offset, side, state, text) => {
    const out = await readPreset(presetWith([...numbers], [...bad]), 'Set.mtpreset', offset, side, parse);
    expect(out.text).toBe(text);
    expect(out.state).toBe(state);
    if (side === 'right') expect(out.changes.every((c) => c.name === undefined)).toBe(true);
  });

  it('nothing read changes nothing', async () => {
    expect(await readPreset(presetWith([1, 2], [1, 2]), 'Set.mtpreset', 0, 'both', parse))
      .toEqual({ text: 'I couldn\'t read “Drum1” and “Drum2” in “Set”. Nothing changed.', state: 'failed', changes: [] });
    expect((await readPreset('hello', 'Empty.mtpreset', 0, 'both', parse)).text).toBe('I found no drum patches in “Empty”. Nothing changed.');
  });

  it('unnumbered drums fill slots in order; unreadable ones are skipped parts', async () => {
    const rest = drumLines().join('\n');
    const text = `Name: A\nOscFreq: 80 Hz\n${rest}\nName: B\nOscWave: Sine\nName: C\nOscFreq: 90 Hz\n${rest}`;
    const out = await readPreset(text, 'x.txt', 0, 'left', parse);
    expect(out.changes.map((c) => [c.index, c.name])).toEqual([[0, 'A'], [1, 'C']]);
    expect(out.text).toBe('Loaded 2 of 8 sounds from “x.txt” into sounds 1 and 2, Morph A. Skipped 1 unreadable part.');
  });
});

function host(over: Partial<MicrotonicHost> = {}) {
  const toasts: Array<[string, string, string | undefined]> = [];
  const h: MicrotonicHost & { toasts: typeof toasts } = {
    selected: 4, mtdrumText: '', toasts,
    setMtdrumText: vi.fn(), setStatus: vi.fn(), clearStatus: vi.fn(),
    runBusy: (work) => work(),
    applySoundEnds: vi.fn(),
    parseMtdrum: vi.fn(parse),
    statusToast: (id, text, state) => void toasts.push([id, text, state]),
    ...over,
  };
  return h;
}

describe('loading one drum', () => {
  const full = `OscFreq: 80 Hz\n${drumLines().join('\n')}`;
  it.each([
    ['pasted, named, both ends', `Name: "Boom"\nOscWave=Sine\n${full}`, 'both', undefined, 'Loaded “Boom” into sound 5, Morph A and B.', 'Boom'],
    ['pasted without a name', full, 'left', undefined, 'Loaded the pasted patch into sound 5, Morph A.', undefined],
    ['a file, B end', full, 'right', 'Tom.mtdrum', 'Loaded “Tom” into sound 5, Morph B. Name unchanged.', undefined],
  ] as const)('%s', async (_n, text, side, file, notice, name) => {
    const h = host();
    await importMtdrumText(h, text, side, file);
    expect(h.toasts).toEqual([['microtonic-import', notice, 'done']]);
    expect(h.parseMtdrum).toHaveBeenCalledWith(expect.stringContaining('OscFreq: 80 Hz'));
    const [[change]] = vi.mocked(h.applySoundEnds).mock.calls[0];
    expect([change.index, change.side, change.name]).toEqual([4, side, name]);
    expect(h.setStatus).toHaveBeenCalledWith(`${file ? 'Import .mtdrum file' : 'Import .mtdrum'} into sound 5, ${side === 'both' ? 'Morph A and B' : side === 'left' ? 'Morph A' : 'Morph B'}...`);
  });

  it.each([
    ['a whole preset', 'Name: a\nOscFreq: 1\nName: b\nOscFreq: 2', WHOLE_PRESET_TEXT],
    ['text the parser refuses', 'OscFreq: BAD', "I couldn't read a Microtonic drum patch from that. Sound 5 hasn't changed. Check it's a .mtdrum file or the patch text and try again."],
  ])('%s changes nothing', async (_n, text, notice) => {
    const h = host();
    await importMtdrumText(h, text, 'both');
    expect(h.toasts).toEqual([['microtonic-import', notice, 'failed']]);
    expect(h.applySoundEnds).not.toHaveBeenCalled();
  });
});

describe('a drum with parameters left out', () => {
  // The parser leaves what a text does not name at 0: Level -inf dB, EQGain -40 dB, ModAmt -96 st.
  const zeros = async (): Promise<Params> => Object.fromEntries(MTDRUM_FIELDS.map(([, key]) => [key, 0])) as unknown as Params;

  it('takes the default sound for what is not named, and keeps what is', async () => {
    const text = drumLines(['Level', 'EQGain', 'ModAmt']).map((l) => `\t"${l.replace(': ', '": "')}",`).join('\n');
    const { params, missing } = await parseDrum(`${text}\n\tOscFreq: 80 Hz`, zeros);
    expect(missing).toEqual(['ModAmt', 'EQGain', 'Level']);
    const defaults = defaultParams();
    expect([params.level, params.eqGain, params.modAmt]).toEqual([defaults.level, defaults.eqGain, defaults.modAmt]);
    expect([params.oscFreq, params.mix, params.nVel]).toEqual([0, 0, 0]);
  });

  it.each([
    ['a name inside a value or a longer name does not count', 'Name: "Level: loud"\nLevelX: 1\nOscFreq: 80 Hz', ['Level', 'LevelX'], ['OscFreq']],
    ['quoted names with trailing commas count', '"EQGain": "0 dB",\n  Level : -3 dB', [], ['EQGain', 'Level']],
  ])('%s', (_n, text, absent, present) => {
    const named = namedFields(text);
    for (const name of absent) expect(named.has(name as never)).toBe(false);
    for (const name of present) expect(named.has(name as never)).toBe(true);
  });

  it.each([
    ['one missing', ['Level'], "Loaded “Boom” into sound 5, Morph A and B. Level wasn't in it, so it took its default."],
    ['three missing', ['Level', 'EQGain', 'ModAmt'],
      "Loaded “Boom” into sound 5, Morph A and B. ModAmt, EQGain and Level weren't in it, so they took their defaults."],
  ])('a single drum says what was %s, as a partial load', async (_n, leftOut, notice) => {
    const h = host({ parseMtdrum: zeros });
    await importMtdrumText(h, `Name: Boom\nOscFreq: 80 Hz\n${drumLines(leftOut).join('\n')}`, 'both');
    expect(h.toasts).toEqual([['microtonic-import', notice, 'partial']]);
    const [[change]] = vi.mocked(h.applySoundEnds).mock.calls[0];
    expect(change.params.level).toBe(leftOut.includes('Level') ? defaultParams().level : 0);
  });

  it('a preset names each drum that lacked something, and a bare drum by count', async () => {
    const bare = ['OscWave', 'OscAtk', 'OscDcy', 'ModMode', 'ModRate', 'ModAmt', 'NFilMod', 'NFilFrq', 'NFilQ', 'NEnvMod', 'NEnvAtk',
      'NEnvDcy', 'Mix', 'DistAmt', 'EQFreq', 'EQGain', 'Level', 'OscVel', 'NVel', 'ModVel'];
    const out = await readPreset(presetWith([1, 2, 3, 4, 5, 6, 7, 8], [], { 2: ['Level', 'EQGain'], 5: bare }), 'Set.mtpreset', 0, 'both', parse);
    expect(out.state).toBe('partial');
    expect(out.text).toBe('Loaded 8 sounds from “Set” into sounds 1 to 8, Morph A and B. Defaults filled in what the file left out: '
      + '“Drum2” (EQGain and Level) and “Drum5” (20 of 21 settings).');
  });
});

describe('writing Microtonic text', () => {
  const p = (over: Partial<Params> = {}): Params => ({ ...defaultParams(), ...over });
  const row = (params: Params, name: string) => exportRows(params).find((r) => r.name === name)!.value;

  it.each([
    ['oscWave 0.3 plays a sine and exports as one', { oscWave: 0.3 }, 'OscWave', 'Sine'],
    ['oscWave 0.34 is a triangle', { oscWave: 0.34 }, 'OscWave', 'Triangle'],
    ['oscWave 0.7 is a saw', { oscWave: 0.7 }, 'OscWave', 'Saw'],
    ['nfilMod 0.3 is LP', { nfilMod: 0.3 }, 'NFilMod', 'LP'],
    ['nenvMod at two thirds stays Linear', { nenvMod: 2 / 3 }, 'NEnvMod', 'Linear'],
    ['modMode 0.5 is Sine', { modMode: 0.5 }, 'ModMode', 'Sine'],
    ['a zero decay mod rate is endless', { modRate: 0 }, 'ModRate', 'inf ms'],
  ])('%s', (_n, over, name, label) => {
    expect(row(p(over), name)).toEqual({ label });
  });

  it('linear noise envelopes divide their times by 1.5; modulation amounts scale by mode', () => {
    const exp = row(p({ nenvDcy: 0.5 }), 'NEnvDcy') as { number: number };
    const lin = row(p({ nenvDcy: 0.5, nenvMod: 0.5 }), 'NEnvDcy') as { number: number };
    expect(lin.number * 1.5).toBeCloseTo(exp.number, 9);
    expect((row(p({ modAmt: 1 }), 'ModAmt') as { number: number }).number).toBe(96);
    expect((row(p({ modAmt: 0, modMode: 0.9 }), 'ModAmt') as { number: number }).number).toBe(-48);
  });

  it('a .mtdrum text: eight decimals, plus signs, CRLF, no Output or Choke', () => {
    const text = mtdrumText(p({ oscFreq: 0.5, eqGain: 0.5 }));
    expect(text.startsWith('MicrotonicDrumPatchV3: {\r\n\tOscWave: Sine\r\n\tOscFreq: 632.45553203 Hz\r\n')).toBe(true);
    expect(text).toContain('\tEQGain: +0.00000000 dB\r\n');
    expect(text).toContain('\tModAmt: +23.04960000 sm\r\n');
    expect(text).toContain('\tMix: 90.00000000 / 10.00000000\r\n');
    expect(text).not.toMatch(/Output|Choke/);
    expect(text.endsWith('\tModVel: 100.00000000%\r\n}\r\n')).toBe(true);
    expect(text.split('\r\n')).toHaveLength(26);
    expect(text.replace(/\r\n/g, '')).not.toContain('\n');
  });

  it.each([[20, '20.0'], [0.12345, '0.1235'], [-40, '-40.0'], [1e-9, '0.0'], [-0.00001, '0.0'], [632.45553203, '632.4555']])('%d is written %s in a preset', (x, text) => {
    expect(presetNumber(x)).toBe(text);
  });

  it('a .mtpreset text: quoted values without plus signs, names, patterns and a final empty line', () => {
    const kit = houseKitSounds();
    kit[0] = { ...kit[0], left: p({ oscFreq: 0.5 }) };
    const names = ['Kick "Big"\nOne', '', '"', ...new Array(13).fill('x')];
    const text = mtpresetText(kit, names, 0, 'left');
    const lines = text.split('\r\n');
    expect(lines.slice(0, 8)).toEqual([
      'MicrotonicPresetV3: {', '\tPattern: "a"', '\tStepRate: "1/16"', '\tSwing: "0.0%"', '\tFillRate: "2.0x"', '\tMastVol: "0.0 dB"',
      '\tMutes: { "Off", "Off", "Off", "Off", "Off", "Off", "Off", "Off" }', '\tDrumPatches: {',
    ]);
    expect(lines.slice(8, 12)).toEqual(['\t\t"1": {', '\t\t\tName: "Kick  Big  One"', '\t\t\tModified: true', '\t\t\tOscWave: "Sine"']);
    expect(lines[12]).toBe('\t\t\tOscFreq: "632.4555 Hz"');
    expect(text).toContain('\t\t\tName: "Sound 02"');
    expect(text).toContain('\t\t\tName: "Sound"');
    expect(text).toContain('\t\t\tEQGain: "');
    expect(text).not.toMatch(/: "\+/);
    expect(lines.filter((l) => l === '\t\t\tChained: false')).toHaveLength(11);
    expect(lines.filter((l) => l === '\t\t\t\tAccents:  "----------------"')).toHaveLength(96);
    expect(lines.slice(-3)).toEqual(['\t}', '}', '']);
  });

  it('names the files by the kit, sanitised', () => {
    const kit = houseKitSounds();
    expect(microtonicExportFiles('a/b:c**?', kit, [], true).map((f) => f.name)).toEqual([
      'a_b_c_ 1-8.mtpreset', 'a_b_c_ 9-16.mtpreset', 'a_b_c_ 1-8 B.mtpreset', 'a_b_c_ 9-16 B.mtpreset',
    ].map((n) => n.replace('a_b_c_ ', 'a_b_c_ ')));
    expect(microtonicExportFiles(' :: ', kit, [], false).map((f) => f.name)).toEqual(['_ 1-8.mtpreset', '_ 9-16.mtpreset']);
    expect(microtonicExportFiles('  ', kit, [], false)[0].name).toBe('Kit 1-8.mtpreset');
    expect(mtdrumFileName('', 3)).toBe('Sound 03.mtdrum');
    expect(mtdrumFileName('K/ick', 3)).toBe('K_ick.mtdrum');
  });

  it.each([
    ['Kit 2026-01-02 1-8.mtpreset', 2, 'Kit 2026-01-02 (2) 1-8.mtpreset'],
    ['Kit 9-16 B.mtpreset', 12, 'Kit (12) 9-16 B.mtpreset'],
    ['Kit 1-8.mtpreset', 1, 'Kit 1-8.mtpreset'],
    ['Loose.mtpreset', 3, 'Loose.mtpreset (3)'],
  ])('%s, try %d: %s', (name, k, out) => {
    expect(numberedPresetName(name, k)).toBe(out);
  });
});

function folderIo(existing: Set<string>, failOn?: string): PresetFiles & { removed: string[] } {
  const removed: string[] = [];
  return {
    removed,
    isDesktop: () => true,
    targetFolder: async () => '/home/u/Downloads/',
    join: (f, n) => `${f}/${n}`,
    writeNew: async (p) => {
      if (failOn && p.endsWith(failOn)) throw new Error('No space left on device (os error 28)');
      if (existing.has(p)) throw new Error('File exists (os error 17)');
      existing.add(p);
    },
    remove: async (p) => {
      removed.push(p);
      existing.delete(p);
    },
    download: vi.fn(),
  };
}

describe('saving the preset files', () => {
  const files = microtonicExportFiles('Kit 2026-01-02', houseKitSounds(), [], false);

  it('exporting twice into the same folder numbers the second pair (2), never writing over the first', async () => {
    const disk = new Set<string>();
    expect(await saveMicrotonicFiles(files, folderIo(disk))).toEqual({ count: 2, folder: '/home/u/Downloads', numbered: null });
    expect(await saveMicrotonicFiles(files, folderIo(disk))).toEqual({ count: 2, folder: '/home/u/Downloads', numbered: '(2)' });
    expect([...disk].sort()).toEqual([
      '/home/u/Downloads/Kit 2026-01-02 (2) 1-8.mtpreset', '/home/u/Downloads/Kit 2026-01-02 (2) 9-16.mtpreset',
      '/home/u/Downloads/Kit 2026-01-02 1-8.mtpreset', '/home/u/Downloads/Kit 2026-01-02 9-16.mtpreset',
    ]);
  });

  it('a name taken mid-round removes that round\'s files and tries the next number', async () => {
    const disk = new Set(['/home/u/Downloads/Kit 2026-01-02 9-16.mtpreset']);
    const io = folderIo(disk);
    expect((await saveMicrotonicFiles(files, io) as { numbered: string }).numbered).toBe('(2)');
    expect(io.removed).toEqual(['/home/u/Downloads/Kit 2026-01-02 1-8.mtpreset']);
    expect(disk.has('/home/u/Downloads/Kit 2026-01-02 9-16.mtpreset')).toBe(true);
  });

  it('another failure removes what this round wrote and the failing file, and is passed on', async () => {
    const io = folderIo(new Set(), '9-16.mtpreset');
    await expect(saveMicrotonicFiles(files, io)).rejects.toThrow('No space left');
    expect(io.removed).toEqual(['/home/u/Downloads/Kit 2026-01-02 1-8.mtpreset', '/home/u/Downloads/Kit 2026-01-02 9-16.mtpreset']);
  });

  it('stops after 99 rounds', async () => {
    const io = folderIo(new Set());
    io.writeNew = async () => { throw new Error('File exists (os error 17)'); };
    await expect(saveMicrotonicFiles(files, io)).rejects.toThrow('Downloads already holds 99 copies of these presets');
  });

  it.each([
    [{ count: 2, folder: '/d', numbered: null }, 'Saved 2 presets to /d.'],
    [{ count: 4, folder: '/d', numbered: '(3)' }, 'Saved 4 presets to /d, numbered (3) so earlier ones stay.'],
    [{ count: 2, folder: null, numbered: null }, 'Saved 2 presets.'],
  ])('notice %j', (result, text) => {
    expect(exportNotice(result)).toBe(text);
  });
});
