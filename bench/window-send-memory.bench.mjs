// What the window's page keeps from its sends, in the real window (WebKitGTK under Xvfb, over
// WebDriver): sends played again and again from one dialog, or each from a dialog of its own
// (rendered anew and closed once sent). The page's web process is measured at the 10th send
// and at the last, each time after the page's engine has collected all its garbage: the page
// allocates short-lived arrays until JavaScriptCore logs full collections (its GC log), as
// without one the process holds the garbage of every send and its size says when the engine
// last collected, not what the page keeps. Figures: the process's resident size, the heap left
// after the full collection, its anonymous memory (native memory of the page's process: the
// engine's and its libraries' allocations), and for comparison the size before collecting.
// Rows: single-sound sends (goals: the page grows less than 20 MiB from the 10th send to the
// 50th, and less than 60 MiB from the 10th to the 300th, both from one run), kit sends and
// single-sound sends each in a dialog of its own (reported). The reference is the page itself
// at the 10th send; memory figures are MiB, not ratios. SEND_MEMORY_SOUND_SENDS (default 50),
// SEND_MEMORY_LONG_SENDS (default 300; at most SEND_MEMORY_SOUND_SENDS skips its row),
// SEND_MEMORY_KIT_SENDS (default 20) and SEND_MEMORY_DIALOG_SENDS (default 30) set the counts
// (10 or fewer skips a row). The long row takes about 20 minutes. The window needs a
// test-hooks build (KESTRINE_WINDOW_BIN). Prints, never fails.
import { readFileSync } from 'node:fs';
import { miss } from './goal.mjs';
import { useWindowBuild } from './windowBench.mjs';

useWindowBuild('window send memory benchmark', 'window-send-memory.bench.mjs');
const { killAll, sleep, startWindow, until, webProcesses } = await import('../tests/window/harness.mjs');
const { pressButton } = await import('../tests/window/kitSend.mjs');

const SOUND_SENDS = Number(process.env.SEND_MEMORY_SOUND_SENDS ?? 50);
const LONG_SENDS = Number(process.env.SEND_MEMORY_LONG_SENDS ?? 300);
const KIT_SENDS = Number(process.env.SEND_MEMORY_KIT_SENDS ?? 20);
const DIALOG_SENDS = Number(process.env.SEND_MEMORY_DIALOG_SENDS ?? 30);
const FROM = 10;
const GOAL_MIB = 20;
const LONG_GOAL_MIB = 60;

/** The resident size of the window's web processes (MiB). */
function pageMiB(win) {
  return webProcesses(win).reduce((sum, pid) => sum + Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024, 0);
}

/** The anonymous memory of the window's web processes (MiB). */
function anonMiB(win) {
  return webProcesses(win).reduce((sum, pid) => sum + Number(/^Anonymous:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024, 0);
}

const FULL = /FullCollection[\s\S]*?=> (\d+)kb, p=/g;

/**
 * The page after full collections: garbage is made until the engine has logged two (the
 * first may still find what the page made just before; at most six rounds), then its resident
 * size and the heap the last collection left (MiB; null when none came).
 */
async function collected(win) {
  const uncollected = pageMiB(win);
  const from = win.driverLog.length;
  const fulls = () => [...win.driverLog.slice(from).matchAll(FULL)].map((m) => Number(m[1]) / 1024);
  for (let round = 0; round < 6 && fulls().length < 2; round++) {
    await win.execAsync((done) => {
      let kept = 0;
      for (let i = 0; i < 60; i++) kept += new Array(1e6).fill(i)[1];
      setTimeout(() => done(kept), 500);
    });
    await sleep(1000);
  }
  // The engine's allocator gives freed pages back a moment after the collection.
  await sleep(4000);
  return { page: pageMiB(win), anon: anonMiB(win), heap: fulls().at(-1) ?? null, uncollected };
}

/**
 * `sends` sends (kind: 'kit' or 'sound'), played again in one dialog or, with `reopen`, each in
 * a dialog of its own (rendered anew, closed once sent); the page collected at the 10th, at each
 * send listed in `also` and at the last. Answers the figures at each of those sends (`at`).
 */
async function sendAgain(kind, sends, { reopen = false, also = [] } = {}) {
  const win = await startWindow({ env: { JSC_logGC: '1' } });
  try {
    await win.go('/transfer');
    await win.find('transfer', 60000);
    await win.exec((k) => [...document.querySelectorAll('input[type="radio"]')].find((r) => r.value === k).click(), kind);
    const phases = {};
    const at = {};
    let dialog = null;
    for (let i = 1; i <= sends; i++) {
      if (!dialog) {
        await pressButton(win, 'Send to PO-32');
        dialog = await win.find('send-dialog');
        const play = await win.button('Play Transfer');
        await until(async () => (await play.isEnabled()) && (await play.getAttribute('data-loading')) === null, 60000, 'the rendered transfer');
      }
      await pressButton(win, (await dialog.getAttribute('data-phase')) === 'ready' ? 'Play Transfer' : 'Play Again', { inDialog: true });
      await until(async () => (await dialog.getAttribute('data-phase')) === 'sending', 15000, 'the send to start');
      const phase = await until(async () => {
        const p = await dialog.getAttribute('data-phase');
        return p === 'sending' ? null : p;
      }, 120000, 'the send to end');
      phases[phase] = (phases[phase] ?? 0) + 1;
      if (reopen) {
        await pressButton(win, 'Close', { inDialog: true });
        await until(async () => !(await win.exists('send-dialog')), 15000, 'the dialog to close');
        dialog = null;
      }
      if (i === FROM || i === sends || also.includes(i)) at[i] = { ...(await collected(win)), phases: { ...phases } };
    }
    return { sends, at, start: at[FROM], end: at[sends] };
  } finally {
    await win.close();
  }
}

function report(what, { sends, start, end }, goal) {
  const grown = end.page - start.page;
  const heap = start.heap !== null && end.heap !== null
    ? `; heap after the full collection ${start.heap.toFixed(1)} -> ${end.heap.toFixed(1)} MiB`
    : '; no full collection logged, the sizes hold garbage';
  const ended = Object.entries(end.phases).map(([p, n]) => `${n} ${p}`).join(', ');
  console.log(
    `${what}: the page ${start.page.toFixed(0)} MiB at send ${FROM}, ${end.page.toFixed(0)} MiB at send ${sends}, each collected: `
      + `grew ${grown.toFixed(1)} MiB, ${(grown / (sends - FROM)).toFixed(2)} MiB a send, ${((100 * grown) / start.page).toFixed(1)}% of the page at send ${FROM}`
      + `${goal ? ` (goal < ${goal} MiB)` : ''}; anonymous memory ${start.anon.toFixed(0)} -> ${end.anon.toFixed(0)} MiB${heap}`
      + `; before collecting ${start.uncollected.toFixed(0)} and ${end.uncollected.toFixed(0)} MiB`
      + `; sends ended ${ended}${goal ? miss(grown < goal) : ''}`,
  );
}

try {
  // One run gives both single-sound rows: the figures at the 50th send and at the 300th.
  const long = LONG_SENDS > SOUND_SENDS ? LONG_SENDS : 0;
  const sounds = Math.max(SOUND_SENDS, long);
  if (sounds > FROM) {
    const run = await sendAgain('sound', sounds, { also: [SOUND_SENDS] });
    if (SOUND_SENDS > FROM) report(`single-sound sends in the window, ${SOUND_SENDS}`, { ...run, sends: SOUND_SENDS, end: run.at[SOUND_SENDS] }, GOAL_MIB);
    if (long) report(`single-sound sends in the window, ${long}`, run, LONG_GOAL_MIB);
  }
  if (KIT_SENDS > FROM) report(`kit sends in the window, ${KIT_SENDS}`, await sendAgain('kit', KIT_SENDS), null);
  if (DIALOG_SENDS > FROM) report(`single-sound sends in the window, ${DIALOG_SENDS}, each in a dialog of its own`, await sendAgain('sound', DIALOG_SENDS, { reopen: true }), null);
} catch (e) {
  console.log(`window send memory benchmark could not measure: ${e.message}`);
} finally {
  killAll();
}
