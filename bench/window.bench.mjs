// In the real window (WebKitGTK under Xvfb, driven over WebDriver):
//  - pad press to sound (each of the 16 pads pressed once, after the Studio has rendered its
//    pads' hits ahead): from the pointer press in the page to the source's start on the audio
//    clock, plus the context's output latency; as a ratio to that latency, goal within 10 ms
//    of it. Also in the same run: a second press of each pad.
//  - page load to the first screen from a warm start (the page reloaded in the running
//    window), on the page's clock: the splash leaving with the Studio ready; target within
//    150 ms of the splash's 400 ms minimum. Reference in the same run: fetching the page's bytes.
// Release builds refuse --automation; the figures then need a test-hooks build, named by
// KESTRINE_WINDOW_BIN (else build/kestrine when it is one). Prints, never fails the run.
import { miss } from './goal.mjs';
import { median, useWindowBuild } from './windowBench.mjs';

useWindowBuild('window benchmarks', 'window.bench.mjs');
const { startWindow, until, killAll } = await import('../tests/window/harness.mjs');
const { installProbe, heard, heardCount, presses } = await import('../tests/window/audio.mjs');

let win;
try {
  win = await startWindow();
  await win.find('studio', 60000);

  // Page load to the first screen, warm: the page reloaded in the running window. On the
  // load's own clock (from navigation start): the first screen is up when the splash begins
  // to leave and the Studio shows itself ready (no loader); the splash then fades out over the
  // Part's 200 ms, reported beside it.
  const loads = [];
  const gones = [];
  const fetches = [];
  for (let i = 0; i < 5; i++) {
    await win.exec(() => { window.__beforeReload = true; location.reload(); });
    await until(() => win.exec(() => !window.__beforeReload && document.readyState !== 'loading'), 30000, 'the reloaded page');
    const marks = await win.execAsync((done) => {
      const m = {};
      const check = () => {
        const t = performance.now();
        // A busy page can draw no frame during the 200 ms fade: the first frame without the
        // splash is then the first that shows its leaving.
        const gone = !document.querySelector('.fnw-splash') && document.querySelector('[data-workspace="ready"]');
        if (m.leaving === undefined && (document.querySelector('.fnw-splash--leaving') || gone)) m.leaving = t;
        if (m.page === undefined && document.querySelector('[data-testid="studio"][data-ready]') && !document.querySelector('[data-page-loading]')) m.page = t;
        if (m.leaving !== undefined && gone) m.gone = t;
        if (m.gone !== undefined && m.page !== undefined) done(m);
        else requestAnimationFrame(check);
      };
      check();
    });
    loads.push(Math.max(marks.leaving, marks.page));
    gones.push(marks.gone);
    fetches.push(await win.execAsync((done) => {
      const t = performance.now();
      fetch('/', { cache: 'no-store' }).then((r) => r.text()).then(async (html) => {
        const script = /src="(\/assets\/index-[^"]+\.js)"/.exec(html)?.[1];
        if (script) await (await fetch(script, { cache: 'no-store' })).arrayBuffer();
        done(performance.now() - t);
      }, () => done(NaN));
    }));
  }
  const load = median(loads);
  const ref = median(fetches);
  console.log(`window first screen (warm reload): ${load.toFixed(0)} ms median of 5 (${(load - 400).toFixed(0)} ms over the 400 ms splash minimum, goal ≤ 150; `
    + `×${(load / 400).toFixed(2)} the splash minimum); splash gone at ${median(gones).toFixed(0)} ms; `
    + `page bytes alone ${ref.toFixed(1)} ms; ×${(load / ref).toFixed(1)} the transfer${miss(load <= 550)}`);

  // Pad press to the hit's start, once the pads' hits are rendered ahead.
  await win.find('studio', 30000);
  await installProbe(win);
  const renderedAhead = () => win.exec(() => performance.getEntriesByType('resource').filter((e) => e.name.includes('po32_synth_hit')).length);
  await until(async () => (await renderedAhead()) >= 16, 20000, 'the pads\' hits rendered ahead').catch(() => {});
  const measure = async (pad) => {
    const before = await heardCount(win);
    const pressedBefore = (await presses(win)).length;
    await win.clickButton(`Pad ${pad}`);
    await until(async () => (await heardCount(win)) > before, 10000, `pad ${pad}'s hit`);
    const hit = (await heard(win))[before];
    const pressed = (await presses(win))[pressedBefore];
    return hit.wall - pressed + Math.max(0, hit.when - hit.contextTime) * 1000;
  };
  const first = [];
  const again = [];
  for (let pad = 1; pad <= 16; pad++) {
    first.push(await measure(pad));
    await new Promise((r) => setTimeout(r, 150));
    again.push(await measure(pad));
    await new Promise((r) => setTimeout(r, 150));
  }
  const outLatency = await win.exec(() => {
    const probe = new AudioContext();
    const l = ((probe.baseLatency || 0) + (probe.outputLatency || 0)) * 1000;
    probe.close();
    return l;
  });
  const u = median(first) + outLatency;
  const c = median(again) + outLatency;
  console.log(`window pad press to sound, first press: ${u.toFixed(1)} ms median of 16 pads, ×${(u / outLatency).toFixed(2)} the context's `
    + `output latency (${outLatency.toFixed(1)} ms; goal within 10 ms of it)${miss(u <= outLatency + 10)}; `
    + `second press ${c.toFixed(1)} ms`);
} catch (e) {
  console.log(`window benchmarks could not measure: ${e.message.split('\n')[0]}`);
} finally {
  await win?.close().catch(() => {});
  killAll();
}
