// The app's frame through a 200-step window-width sweep in headless Chromium against the
// real binary: the shell must re-render only at size-class crossings, and the main-thread
// time per step (script, style, layout) is compared with the same sweep over a static copy
// of the same page (its markup and styles without scripts), measured in the same run.
import { miss } from './goal.mjs';
import { launchApp } from '../tests/e2e/harness.mjs';

const STEPS = 200;
const HEIGHT = 800;
// Down from 1400 px to 410 px and back: four class crossings (832, 592, 608, 848 px) and two
// of the help sidebar's 1,180 px edge.
const widths = Array.from({ length: STEPS }, (_, i) => (i < STEPS / 2 ? 1400 - i * 10 : 410 + (i - STEPS / 2) * 10));

// A stand-in for the developer-tools hook: React reports every commit to it.
const COUNT_COMMITS = () => {
  window.__commits = 0;
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true, isDisabled: false, renderers: new Map(),
    inject() { return 1; }, checkDCE() {}, onScheduleFiberRoot() {}, onCommitFiberUnmount() {}, onPostCommitFiberRoot() {},
    onCommitFiberRoot() { window.__commits++; },
  };
};

async function sweep(page, cdp, withShell) {
  const parts = [];
  const metrics = async () => {
    const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
    if (process.env.BENCH_VERBOSE) parts.push([m.ScriptDuration, m.LayoutDuration, m.RecalcStyleDuration]);
    return (m.ScriptDuration + m.LayoutDuration + m.RecalcStyleDuration) * 1000;
  };
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
  await page.setViewportSize({ width: widths[0], height: HEIGHT });
  await settle();
  // React gives the shell's root element new props each time the shell renders.
  const state = () => page.evaluate(() => {
    const root = document.querySelector('.fnw-AdaptiveShell-root');
    const key = Object.keys(root).find((k) => k.startsWith('__reactProps$'));
    if (root[key] !== window.__shellProps) {
      window.__shellProps = root[key];
      window.__shellRenders = (window.__shellRenders ?? 0) + 1;
    }
    // The guide action's label changes where the help sidebar becomes possible, as the frame asks.
    return [window.__shellRenders, `${root.getAttribute('data-size-class')}|${window.innerWidth >= 1180}`, window.__commits];
  });
  let [renders, cls] = withShell ? await state() : [0, ''];
  const firstCommits = withShell ? (await state())[2] : 0;
  let shellRenders = 0;
  let lastCommits = firstCommits;
  let crossings = 0;
  let stray = 0;
  let total = 0;
  for (const w of widths) {
    const before = await metrics();
    await page.setViewportSize({ width: w, height: HEIGHT });
    await settle();
    total += (await metrics()) - before;
    if (!withShell) continue;
    const [r, k, c] = await state();
    if (k !== cls) crossings++;
    else if (r !== renders) {
      stray++;
      if (process.env.BENCH_VERBOSE) console.log(`shell rendered at ${w} px without a crossing`);
    }
    shellRenders += r - renders;
    renders = r;
    cls = k;
    lastCommits = c;
  }
  if (parts.length > 1) console.log('script, layout, style ms per step:', parts[parts.length - 1].map((v, i) => ((v - parts[0][i]) * 1000 / STEPS).toFixed(2)).join(', '));
  return { perStep: total / STEPS, crossings, stray, shellRenders, commits: lastCommits - firstCommits };
}

const app = await launchApp();
try {
  const { page } = app;
  await page.addInitScript(COUNT_COMMITS);

  await page.setViewportSize({ width: 1400, height: HEIGHT });
  await page.goto(app.server.url);
  await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
  await page.waitForTimeout(500);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const frame = await sweep(page, cdp, true);

  // The reference: the same markup and styles, no scripts.
  const html = await page.evaluate(() => {
    const doc = document.documentElement.cloneNode(true);
    doc.querySelectorAll('script').forEach((s) => s.remove());
    return `<!doctype html>${doc.outerHTML}`;
  });
  const still = await app.context.newPage();
  await still.route('**/bench-static', (route) => route.fulfill({ contentType: 'text/html', body: html }));
  await still.goto(new URL('/bench-static', app.origin).href);
  const stillCdp = await app.context.newCDPSession(still);
  await stillCdp.send('Performance.enable');
  const ref = await sweep(still, stillCdp, false);

  console.log(`frame width sweep: ${STEPS} steps, ${frame.crossings} size-class and guide-edge crossings, the shell rendered ${frame.shellRenders} times (${frame.stray} steps without a crossing); ${frame.commits} React commits in the whole page`);
  console.log(`main-thread time per step: ${frame.perStep.toFixed(2)} ms static copy of the page: ${ref.perStep.toFixed(2)} ms; ×${(frame.perStep / ref.perStep).toFixed(2)} the static page (goal ≤ ×1.5; the split with BENCH_VERBOSE=1)${miss(frame.perStep <= 1.5 * ref.perStep)}`);
  console.log(`shell renders without a crossing: ${frame.stray} (goal 0)${miss(frame.stray === 0)}`);
} finally {
  await app.close();
}
