// The genres of Make a Beat: each a grammar of 16-step strings per drum role.

export type BeatRole = 'kick' | 'snare' | 'hat' | 'perc' | 'bass' | 'other';

export interface BeatGenre {
  id: string;
  label: string;
  tempo: [number, number];
  /** 0..1 of the swing range. */
  swing: number;
  anchor: { role: BeatRole; step: number };
  lines: ReadonlyArray<readonly [BeatRole, string]>;
  fill: readonly [BeatRole, string] | null;
  accent: string;
}

const g = (
  id: string, label: string, tempo: [number, number], swing: number, anchorStep: number,
  lines: BeatGenre['lines'], fill: BeatGenre['fill'], accent: string,
): BeatGenre => ({ id, label, tempo, swing, anchor: { role: 'kick', step: anchorStep }, lines, fill, accent });

export const beatGenres: readonly BeatGenre[] = [
  g('boom-bap', 'Boom Bap', [85, 95], 0.5, 0, [
    ['kick', 'X.....x...X..o..'], ['snare', '....X.......X...'], ['hat', 'X.x.X.x.X.x.X.x.'], ['perc', '...o.......o....'],
  ], ['snare', '..............xr'], 'A...a...A...a...'),
  g('trap', 'Trap', [130, 150], 0, 0, [
    ['kick', 'X......x..x.....'], ['snare', '........X.......'], ['hat', 'XrXrXrXrXrXrXrXr'], ['bass', 'X......x..x.....'],
    ['perc', '..............o.'],
  ], ['snare', '............o.rr'], 'A.......A.......'),
  g('house', 'House', [120, 128], 0.2, 0, [
    ['kick', 'X...X...X...X...'], ['snare', '....X.......X...'], ['hat', '..V...V...V...V.'], ['hat', 'o...o...o...o...'],
    ['bass', '..x...x...x...x.'], ['perc', '......o.......o.'],
  ], ['snare', '............o.xx'], 'A...A...A...A...'),
  g('techno', 'Techno', [126, 140], 0, 0, [
    ['kick', 'X...X...X...X...'], ['hat', '..X...X...X...X.'], ['hat', 'oo.ooo.ooo.ooo.o'], ['snare', '....o.......x...'],
    ['perc', '...o.....o....x.'], ['bass', '..o...x...o...x.'],
  ], ['perc', '............xrxr'], 'A...A...A...A...'),
  g('drum-and-bass', 'Drum and Bass', [170, 176], 0, 0, [
    ['kick', 'X.........X.....'], ['snare', '....X.......X...'], ['snare', '.......o.o....o.'], ['hat', 'x.x.x.x.x.x.x.x.'],
    ['bass', 'X.........x.....'],
  ], ['snare', '............xrxr'], 'A...A.....a.A...'),
  g('breakbeat', 'Breakbeat', [125, 135], 0.15, 0, [
    ['kick', 'X.........X..x..'], ['snare', '....X..o.o..X..o'], ['hat', 'x.x.x.x.x.x.x.x.'], ['perc', '......o.......o.'],
  ], ['snare', '............xxrr'], 'A...A.......A...'),
  g('disco', 'Disco', [115, 125], 0.1, 0, [
    ['kick', 'X...X...X...X...'], ['snare', '....X.......X...'], ['hat', '..V...V...V...V.'], ['hat', 'xo..xo..xo..xo..'],
    ['perc', '...o.......o....'], ['bass', 'o.x.o.x.o.x.o.x.'],
  ], ['snare', '............o.xx'], 'A...A...A...A...'),
  g('electro', 'Electro', [120, 132], 0, 0, [
    ['kick', 'X.....X...X..x..'], ['snare', '....X.......X...'], ['hat', 'x.x.x.x.x.x.x.x.'], ['perc', '..o.......o....o'],
    ['bass', 'X..x..X...x..x..'],
  ], ['perc', '............xrxr'], 'A...A.A...A.A...'),
  g('uk-garage', 'UK Garage', [130, 136], 0.55, 0, [
    ['kick', 'X.........x.o...'], ['snare', '....X.......X...'], ['hat', '..x...x...x...x.'], ['hat', 'o..o....o..o....'],
    ['perc', '.o.....o......o.'], ['bass', 'x.....x...x.....'],
  ], ['snare', '............o.rx'], 'A...A.......A...'),
  g('dembow', 'Dembow', [95, 105], 0, 0, [
    ['kick', 'X...X...X...X...'], ['snare', '...X..X....X..X.'], ['hat', 'x.x.x.x.x.x.x.x.'], ['perc', '......o.......o.'],
  ], ['snare', '............xrxr'], 'A..A..A.A..A..A.'),
  g('one-drop', 'One Drop', [70, 80], 0.3, 8, [
    ['kick', '........X.......'], ['snare', '........X.......'], ['hat', 'x.x.x.x.x.x.x.x.'], ['perc', '..o...o...o...o.'],
    ['bass', 'X.....x.X.....x.'],
  ], ['snare', '............o.xx'], '........A.......'),
  g('lo-fi', 'Lo-Fi', [75, 90], 0.6, 0, [
    ['kick', 'X......x..X.....'], ['snare', '....X.......X...'], ['hat', 'x.o.x.o.x.o.x.o.'], ['perc', '......o........o'],
    ['bass', 'X.........x.....'],
  ], ['perc', '..............xo'], 'A...a...A...a...'),
];

export function beatGenre(id: string): BeatGenre | undefined {
  return beatGenres.find((genre) => genre.id === id);
}
