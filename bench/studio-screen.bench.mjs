// The Studio and Transfer screens in headless Chromium over loopback, heard through the Web
// Audio probe. Figures (median of several runs, each beside a reference measured in this run):
// - pad press to the hit's start, not cached (goal 60 ms) and cached (goal 10 ms); reference:
//   one po32_synth_hit round trip from the page;
// - Play to the first hit with 16 hit kinds to render (goal 500 ms); same reference;
// - "Play Transfer" of a kit to its start (goal 200 ms); reference: making and starting a
//   buffer source of the same audio in the page;
// - a step toggle to its repaint (goal: the next frame, at most ×1.5 one frame); reference: one
//   animation frame.
import { miss, median } from './goal.mjs';
import { launchApp, openFirstScreen } from '../tests/e2e/harness.mjs';
import { installAudioProbe } from '../tests/e2e/audioProbe.mjs';

const fmt = (ms) => `${ms.toFixed(1)} ms`;

const app = await launchApp();
try {
  await installAudioProbe(app.context);
  const page = await openFirstScreen(app);
  await page.setViewportSize({ width: 1400, height: 1000 });
  await page.getByTestId('studio').waitFor();
  await page.evaluate(() => {
    document.addEventListener('pointerdown', () => { window.__down = performance.now(); }, true);
  });
  const button = (name) => page.getByRole('button', { name, exact: true });
  const count = () => page.evaluate(() => window.__kestrineAudio.log.length);
  /** From the last press to the start of the first source after `from`. */
  const pressToStart = async (from) => {
    await page.waitForFunction((n) => window.__kestrineAudio.log.length > n, from, { timeout: 20000 });
    return page.evaluate((n) => window.__kestrineAudio.log[n].wall - window.__down, from);
  };
  const press = async (name) => {
    const box = await button(name).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
  };
  const synthRoundTrip = async () => page.evaluate(async () => {
    const boot = window.__KESTRINE__;
    const params = { oscWave: 0, oscFreq: 0.3, oscAtk: 0, oscDcy: 0.5, modMode: 0, modRate: 0.7, modAmt: 0.7, nfilMod: 1, nfilFrq: 0.7, nfilQ: 0.2, nenvMod: 0, nenvAtk: 0, nenvDcy: 0.2, mix: 0.3, distAmt: 0.1, eqFreq: 0.5, eqGain: 0.5, level: 0.8, oscVel: 0.2, nVel: 0.2, modVel: 0.1 };
    const t = performance.now();
    const res = await fetch(`${boot.ipcBase}po32_synth_hit`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
      body: JSON.stringify({ params, velocity: 100, sampleRate: 44100 }),
    });
    await res.arrayBuffer();
    return performance.now() - t;
  });
  // Warm the audio context and the page once.
  await press('Pad 16');
  await pressToStart(0);
  await page.waitForTimeout(300);

  const refs = [];
  for (let i = 0; i < 7; i++) refs.push(await synthRoundTrip());
  const ref = median(refs);

  // ---- pad press ----
  const uncached = [];
  const cached = [];
  for (let pad = 1; pad <= 7; pad++) {
    let n = await count();
    await press(`Pad ${pad}`);
    uncached.push(await pressToStart(n));
    await page.waitForTimeout(150);
    n = await count();
    await press(`Pad ${pad}`);
    cached.push(await pressToStart(n));
    await page.waitForTimeout(150);
  }
  console.log(`pad press to hit, not cached: ${fmt(median(uncached))} (goal 60 ms); ×${(median(uncached) / ref).toFixed(2)} one po32_synth_hit round trip (${fmt(ref)})${miss(median(uncached) <= 60)}`);
  console.log(`pad press to hit, cached:     ${fmt(median(cached))} (goal 10 ms); ×${(median(cached) / ref).toFixed(2)} the round trip${miss(median(cached) <= 10)}`);

  // ---- Play with 16 hit kinds ----
  await button('pattern').click();
  await button('Pad 14').click();
  await button('sound').click();
  for (let s = 1; s <= 16; s++) await button(`Sound ${String(s).padStart(2, '0')}, step ${s}`).click();
  await button('Clear Chain').click();
  const plays = [];
  for (let run = 0; run < 5; run++) {
    // A new velocity makes every hit a new one to render.
    const vel = page.getByRole('slider', { name: 'Velocity', exact: true });
    await vel.focus();
    await vel.press('ArrowDown');
    const n = await count();
    await button('Play').first().click();
    plays.push(await pressToStart(n));
    await page.waitForTimeout(200);
    await button('Stop').first().click();
    await page.waitForTimeout(200);
  }
  console.log(`Play to first hit, 16 hit kinds: ${fmt(median(plays))} (goal 500 ms); ×${(median(plays) / ref).toFixed(2)} one round trip${miss(median(plays) <= 500)}`);

  // ---- step toggle repaint ----
  const repaint = await page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const frames = [];
    let last = await frame();
    for (let i = 0; i < 10; i++) {
      const t = await frame();
      frames.push(t - last);
      last = t;
    }
    const times = [];
    const commits = [];
    for (let i = 0; i < 15; i++) {
      // Start right after a frame, as a tap lands at any point of one.
      await frame();
      const el = document.querySelector(`[aria-label="Sound 02, step ${(i % 16) + 1}"]`);
      const before = el.getAttribute('aria-pressed');
      const t0 = performance.now();
      el.click();
      await new Promise((resolve) => {
        const check = () => (el.getAttribute('aria-pressed') !== before ? resolve() : queueMicrotask(check));
        check();
      });
      commits.push(performance.now() - t0);
      // The next frame paints it.
      await frame();
      times.push(performance.now() - t0);
    }
    const m = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    return { toggle: m(times), commit: m(commits), frame: m(frames) };
  });
  console.log(`step toggle to repaint: ${fmt(repaint.toggle)} (the update itself ${fmt(repaint.commit)}); ×${(repaint.toggle / repaint.frame).toFixed(2)} one frame (${fmt(repaint.frame)}); goal: the next frame shows it, ≤ ×1.5 one frame${miss(repaint.toggle <= 1.5 * repaint.frame)}`);

  // ---- Play Transfer of the kit ----
  await page.evaluate(() => {
    history.pushState(null, '', '/transfer');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.getByTestId('transfer').waitFor();
  const transfers = [];
  let length = 0;
  for (let run = 0; run < 3; run++) {
    await page.getByRole('radio', { name: 'Kit', exact: true }).evaluate((el) => el.click());
    await button('Send to PO-32').click();
    await page.getByTestId('send-header-time').filter({ hasText: 'Takes about' }).waitFor({ timeout: 30000 });
    const n = await count();
    await button('Play Transfer').click();
    transfers.push(await pressToStart(n));
    length = await page.evaluate((i) => window.__kestrineAudio.log[i].length, n);
    await button('Stop').click();
    await page.getByRole('heading', { name: 'Transfer Stopped' }).waitFor();
    await button('Close').click();
  }
  const bufferRef = await page.evaluate((len) => {
    const ctx = new AudioContext();
    const data = new Float32Array(len);
    const t = performance.now();
    const b = ctx.createBuffer(1, len, 44100);
    b.copyToChannel(data, 0);
    const s = ctx.createBufferSource();
    s.buffer = b;
    s.connect(ctx.destination);
    s.start();
    const dt = performance.now() - t;
    s.stop();
    void ctx.close();
    return dt;
  }, length);
  console.log(`Play Transfer of a kit to its start: ${fmt(median(transfers))} (goal 200 ms); ×${(median(transfers) / Math.max(bufferRef, 0.01)).toFixed(1)} starting the same ${(length / 44100).toFixed(1)} s buffer in the page (${fmt(bufferRef)})${miss(median(transfers) <= 200)}`);
} finally {
  await app.close();
}
