// Pad press to sound in the Studio, in headless Chromium against the real binary: once the
// Studio has loaded and rendered its pads' hits ahead, each of the 16 pads is pressed with
// the mouse; press to sound = the pointer press to the source's start on the audio clock,
// plus the context's base and output latency. Reported as a ratio to that latency (the part
// no page can remove), with the goal of staying within 10 ms of it. Also: how many presses
// had to render their hit (goal: none). Prints misses, never fails the run.
import { makeProfile, openBrowser, startServer } from '../tests/e2e/harness.mjs';
import { AUDIO_PROBE } from '../tests/e2e/audioProbe.mjs';
import { median } from './windowBench.mjs';
import { miss } from './goal.mjs';

const profile = makeProfile();
const server = await startServer(profile);
const context = await openBrowser(profile);
try {
  await context.addInitScript(AUDIO_PROBE);
  await context.addInitScript(() => {
    window.__padPresses = [];
    addEventListener('pointerdown', () => window.__padPresses.push(performance.now()), true);
  });
  const page = context.pages()[0] ?? await context.newPage();
  await page.setViewportSize({ width: 1400, height: 1000 });
  let requested = 0;
  let rendered = 0;
  page.on('request', (r) => { if (r.url().includes('po32_synth_hit')) requested++; });
  page.on('requestfinished', (r) => { if (r.url().includes('po32_synth_hit')) rendered++; });
  await page.goto(server.url);
  await page.getByTestId('studio').waitFor({ timeout: 60000 });
  const loadedAt = Date.now();
  while (rendered < 16 && Date.now() - loadedAt < 20000) await page.waitForTimeout(50);
  const ahead = rendered;
  const times = [];
  for (let pad = 1; pad <= 16; pad++) {
    // Pressed as a player would, after the screen has drawn the last press.
    await page.waitForTimeout(150);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const before = await page.evaluate(() => [window.__kestrineAudio.log.length, window.__padPresses.length]);
    await page.getByRole('button', { name: `Pad ${pad}`, exact: true }).click();
    await page.waitForFunction((n) => window.__kestrineAudio.log.length > n, before[0], { timeout: 10000 });
    times.push(await page.evaluate(([hitAt, pressAt]) => {
      const hit = window.__kestrineAudio.log[hitAt];
      return hit.wall - window.__padPresses[pressAt] + Math.max(0, hit.when - hit.contextTime) * 1000;
    }, before));
  }
  const latency = await page.evaluate(() => {
    const ctx = new AudioContext();
    const l = ((ctx.baseLatency || 0) + (ctx.outputLatency || 0)) * 1000;
    void ctx.close();
    return l;
  });
  const renderedOnPress = requested - ahead;
  const toSound = median(times) + latency;
  const ok = toSound <= latency + 10 && renderedOnPress === 0;
  console.log(`pad press to sound: median ${toSound.toFixed(1)} ms over 16 pads, ×${(toSound / latency).toFixed(2)} the context's `
    + `output latency (${latency.toFixed(1)} ms; goal within 10 ms of it); ${ahead} hits rendered ahead, ${renderedOnPress} rendered on a press`
    + `${miss(ok)}`);
} finally {
  await context.close().catch(() => {});
  await server.stop().catch(() => {});
  profile.cleanup();
}
