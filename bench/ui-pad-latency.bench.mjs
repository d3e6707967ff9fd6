// Pad press to sound in headless Chromium against the real binary: 20 presses, each the
// Studio preview's path (the hit rendered natively over IPC, a buffer made, a source
// started on the shared context), press to sound = press to start + the context's base and
// output latency. Reported against the 100 ms target, and as a ratio to the same start of
// an already rendered buffer (no IPC), measured in the same page.
import { miss } from './goal.mjs';
import { makeProfile, openBrowser, startServer } from '../tests/e2e/harness.mjs';
import { importUiModule } from './ui-bundle.mjs';

const PRESSES = 20;
const { houseKitSounds } = await importUiModule('po32/kit/houseKit.ts');
const sounds = houseKitSounds().slice(0, 4).map((s) => s.left);

const profile = makeProfile();
const server = await startServer(profile);
const context = await openBrowser(profile);
try {
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(server.url);
  await page.locator('[data-workspace="ready"]').waitFor({ timeout: 60000 });
  const result = await page.evaluate(async ([params, presses]) => {
    const boot = window.__KESTRINE__;
    const ctx = new AudioContext();
    await ctx.resume();
    const latency = () => ((ctx.baseLatency || 0) + (ctx.outputLatency || 0)) * 1000;
    const render = async (p) => {
      const res = await fetch(boot.ipcBase + encodeURIComponent('po32_synth_hit'), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
        body: JSON.stringify({ params: p, velocity: 100, sampleRate: 44100 }),
      });
      return new Float32Array(await res.arrayBuffer());
    };
    const start = (samples) => {
      const buffer = ctx.createBuffer(1, samples.length, 44100);
      buffer.copyToChannel(samples, 0);
      const src = ctx.createBufferSource();
      src.buffer = buffer;
      src.connect(ctx.destination);
      src.start();
    };
    const pads = [];
    const local = [];
    const rendered = await render(params[0]);
    for (let i = 0; i < presses; i++) {
      const t0 = performance.now();
      start(await render(params[i % params.length]));
      pads.push(performance.now() - t0 + latency());
      await new Promise((r) => setTimeout(r, 120));
      const t1 = performance.now();
      start(rendered);
      local.push(performance.now() - t1 + latency());
      await new Promise((r) => setTimeout(r, 120));
    }
    const med = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      const m = s.length >> 1;
      return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
    };
    return { pad: med(pads), local: med(local), latency: latency() };
  }, [sounds, PRESSES]);
  console.log(`pad press to sound: median ${result.pad.toFixed(1)} ms over ${PRESSES} presses `
    + `(${(result.pad / 100).toFixed(2)} of the 100 ms target; ${(result.pad / result.local).toFixed(2)}× starting an already rendered buffer, `
    + `${result.local.toFixed(1)} ms; context latency ${result.latency.toFixed(1)} ms)${miss(result.pad <= 100)}`);
} finally {
  await context.close().catch(() => {});
  await server.stop().catch(() => {});
  profile.cleanup();
}
