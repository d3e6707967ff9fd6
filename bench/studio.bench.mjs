// The Studio's own work on the page thread. Figures:
// - an undo step (restoring the House Kit document with its patterns), in ms and as a ratio to
//   structuredClone of the same document (the reference, measured here); goal: at most 1 ms;
// - the bounce of the House chain (1,1,2,1,3,3,1,4 at 124 BPM, 15.5 s) once its hits are cached,
//   in ms and as a multiple of real time; goal: at most 300 ms.
// Hits stand in for the synthesiser's: noise that decays over each sound's own decay time, so
// the mix does the same work per sample as with real hits.
import { miss, best, bestAsync } from './goal.mjs';
import { importUiModule } from './ui-bundle.mjs';

const { StudioController } = await importUiModule('po32/studio/studioController.ts');
const { harness, MemoryStore } = await importUiModule('po32/studio/__fixtures__/studioHarness.ts');
const { bounceToPcm } = await importUiModule('po32/studio/bounce.ts');

// ---- undo step ----
const h = harness();
const studio = new StudioController(h.deps);
await studio.load(new MemoryStore());
const STEPS = 50;
for (let i = 0; i < STEPS; i++) {
  h.clock.now += 1000;
  studio.setSelected(i % 16);
  studio.updateParam('level', (i % 10) / 10 + 0.01);
  studio.toggleStep(i % 16, i % 16);
}
let sink = 0;
const perStep = best(() => {
  for (let i = 0; i < STEPS; i++) studio.undo();
  for (let i = 0; i < STEPS; i++) studio.redo();
}, 30) / (2 * STEPS);
const reference = best(() => {
  for (let i = 0; i < 2 * STEPS; i++) sink += structuredClone(studio.doc).patterns.length;
}, 30) / (2 * STEPS);
console.log(`undo step: ${(perStep * 1000).toFixed(1)} µs  (${(perStep / reference).toFixed(2)}× structuredClone of the document; goal: under 1 ms, ${(perStep / 1).toFixed(3)} of it)${miss(perStep < 1)}`);

// ---- bounce of the House chain ----
const SR = 44100;
const decayMs = (v) => 1000 * 10 ** (3 * v - 2);
let seed = 1;
const noise = () => {
  seed = (seed * 1664525 + 1013904223) >>> 0;
  return seed / 2 ** 31 - 1;
};
const hits = new Map();
function standInHit(spec) {
  const key = `${spec.instrument}:${spec.morph}:${spec.velocity}`;
  let samples = hits.get(key);
  if (!samples) {
    const sound = studio.kit[spec.instrument - 1].left;
    const seconds = Math.min(4, Math.max(decayMs(sound.oscDcy), decayMs(sound.nenvDcy)) / 1000);
    samples = new Float32Array(Math.ceil(seconds * SR));
    for (let i = 0; i < samples.length; i++) samples[i] = 0.8 * noise() * (1 - i / samples.length);
    hits.set(key, samples);
  }
  return samples;
}
const doc = studio.doc;
while (studio.undo());
const patterns = doc.chain.map((n) => studio.doc.patterns[n - 1]);
const settings = { tempo: studio.doc.tempo, swing: 0, rowGains: new Array(16).fill(1), morph: 0, velocity: 100 };
const cached = async (spec) => standInHit(spec);
const first = await bounceToPcm(patterns, settings, cached);
const seconds = first.length / SR;
const bounceMs = await bestAsync(() => bounceToPcm(patterns, settings, cached), 15);
console.log(`bounce of the House chain (${seconds.toFixed(1)} s): ${bounceMs.toFixed(1)} ms  (${(seconds * 1000 / bounceMs).toFixed(0)}× real time; goal: under 300 ms, ${(bounceMs / 300).toFixed(3)} of it)${miss(bounceMs < 300)}${sink < 0 ? '' : ''}`);
