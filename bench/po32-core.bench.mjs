// The WAV writer and Make a Beat's generator as the page ships them. Figures: best of
// several runs, each with its ratio to a reference measured here: a plain copy of the WAV's
// bytes for the writer, and for a set of beats the same number of random draws written into
// six fresh 16-step beats without any grammar.
import { importUiModule, importUiPackage } from './ui-bundle.mjs';
import { best, miss } from './goal.mjs';

const dsp = await importUiPackage('dsp');
const beatPanel = await importUiModule('po32/makeABeat/index.ts');
const kit = await importUiModule('po32/kit/index.ts');

let sink = 0;
const report = (name, ms, ref, goal) => {
  const ok = ms <= goal;
  console.log(`${name.padEnd(34)} ${ms.toFixed(2).padStart(7)} ms  ${(ms / ref).toFixed(1).padStart(6)}× reference  (goal ≤ ${goal} ms)${miss(ok)}`);
};

// 1.92M samples: 43.5 s at 44.1 kHz, longer than the longest transfer.
const n = 1_920_000;
const samples = new Float32Array(n);
for (let i = 0; i < n; i++) samples[i] = Math.sin(i * 0.01) * 1.2;
for (let i = 0; i < 3; i++) sink += dsp.writeMonoWav16(samples, 44100).length;
const wav = best(() => { sink += dsp.writeMonoWav16(samples, 44100)[100]; }, 15);
const bytes = dsp.writeMonoWav16(samples, 44100);
const copy = best(() => { sink += bytes.slice()[100]; }, 15);
report('writeMonoWav16, 1.92M samples', wav, copy, 30);

const voices = beatPanel.beatVoices(beatPanel.guessRoles(kit.houseKitNames).roles);
let worst = 0;
let worstGenre = '';
for (const genre of dsp.beatGenres) {
  for (let i = 0; i < 3; i++) sink += dsp.beatSet(genre.id, voices, 1).length;
  const t = best(() => {
    for (let seed = 1; seed <= 5; seed++) sink += dsp.beatSet(genre.id, voices, seed).length;
  }, 7) / 5;
  if (t > worst) { worst = t; worstGenre = genre.id; }
}
const draws = 6 * 16 * 8;
const reference = best(() => {
  for (let r = 0; r < 5; r++) {
    const rng = dsp.mulberry32(r);
    const set = [];
    for (let b = 0; b < 6; b++) {
      const steps = [];
      for (let s = 0; s < 16; s++) {
        const hits = [];
        for (let d = 0; d < draws / 96; d++) if (rng() < 0.5) hits.push({ voice: 1 + d, repeat: 1 });
        steps.push({ hits, accent: rng() < 0.5 });
      }
      set.push({ genre: 'x', seed: b, steps });
    }
    sink += set.length;
  }
}, 7) / 5;
report(`beatSet of six, worst genre (${worstGenre})`, worst, reference, 20);

if (sink === -1) console.log('');
// A missed goal is a figure to report (marked on its line), not a failed run.
