// Takes a window send apart to find what grows the page's native memory: one piece of a send,
// repeated N times in the real window (Xvfb, WebDriver, a sound server of its own), the page's
// web process read from /proc (resident, anonymous, glibc heap) after the engine collected its
// garbage, every EVERY reps; the growth per rep is the least-squares slope from the second
// reading on. Not part of `make bench` (it takes minutes a piece and has no goal):
//   node bench/window-memory-bisect.mjs piece[,piece...] [N]
// KIND (sound or kit) picks what the dialog sends; WIN_ENV (a JSON object) adds to the
// window's environment, e.g. '{"Malloc":"1"}' for WebKit's system-malloc mode. Each piece
// runs in a window of its own; see `pieces` for what each one repeats.
import { readFileSync } from 'node:fs';

const { killAll, sleep, startWindow, until, webProcesses } = await import('../tests/window/harness.mjs');
const { pressButton } = await import('../tests/window/kitSend.mjs');

const PIECES = (process.argv[2] ?? 'ui-send').split(',');
const N = Number(process.argv[3] ?? 50);
const KIND = process.env.KIND ?? 'sound';
const ENV = JSON.parse(process.env.WIN_ENV ?? '{}');

function mem(win) {
  const out = { rss: 0, anon: 0, heap: 0 };
  for (const pid of webProcesses(win)) {
    const roll = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    out.rss += Number(/^Rss:\s+(\d+)/m.exec(roll)[1]) / 1024;
    out.anon += Number(/^Anonymous:\s+(\d+)/m.exec(roll)[1]) / 1024;
    const smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8');
    const m = /\[heap\]\n(?:.*\n)*?Rss:\s+(\d+)/.exec(smaps);
    if (m) out.heap += Number(m[1]) / 1024;
  }
  return out;
}

const FULL = /FullCollection[\s\S]*?=> (\d+)kb, p=/g;
async function collect(win) {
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
  await sleep(1000);
  return fulls().at(-1) ?? null;
}

let onRep = async () => {};
const rep = (i) => onRep(i);
const fmt = (m) => `rss ${m.rss.toFixed(1)} anon ${m.anon.toFixed(1)} heap ${m.heap.toFixed(1)}`;

// In-page IPC like invoke.ts does it.
async function ipc(win, command, args, { raw = false, reps = 1 } = {}) {
  return win.execAsync(async (cmd, a, r, n, done) => {
    const boot = window.__KESTRINE__;
    let last = null;
    try {
      for (let i = 0; i < n; i++) {
        const res = await fetch(`${boot.ipcBase}${encodeURIComponent(cmd)}`, {
          method: 'POST', headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey }, body: JSON.stringify(a), credentials: 'same-origin', cache: 'no-store',
        });
        if (r) {
          const b = await res.arrayBuffer();
          last = { status: res.status, bytes: b.byteLength, token: res.headers.get('transfer-output-token') };
        } else {
          last = { status: res.status, json: await res.text() };
        }
      }
      done(last);
    } catch (e) {
      done({ error: String(e) });
    }
  }, command, args, raw, reps);
}

const PARAMS = Array.from({ length: 21 }, (_, i) => 0.1 + i * 0.03);
const INSTRUMENT = { instrument: 1, left: PARAMS, right: PARAMS, morph: null, sampleRate: 44100 };

async function openDialog(win) {
  await pressButton(win, 'Send to PO-32');
  const dialog = await win.find('send-dialog');
  const play = await win.button('Play Transfer');
  await until(async () => (await play.isEnabled()) && (await play.getAttribute('data-loading')) === null, 60000, 'the rendered transfer');
  return dialog;
}

// A send driven from inside the page: press, wait for sending and its end, no WebDriver polling.
function pageSend(win) {
  return win.execAsync((done) => {
    const dlg = () => document.querySelector('[data-testid="send-dialog"]');
    const btn = [...document.querySelectorAll('[role="dialog"] button')].find((b) => ['Play Transfer', 'Play Again'].includes(b.textContent.trim()));
    if (!btn) return done('no button');
    btn.click();
    let seen = false;
    const t0 = Date.now();
    const tick = () => {
      const p = dlg()?.getAttribute('data-phase');
      if (p === 'sending') seen = true;
      if (seen && p !== 'sending') return done(p);
      if (Date.now() - t0 > 55000) return done(`timeout ${p}`);
      setTimeout(tick, 50);
    };
    tick();
  });
}

const pieces = {
  // Nothing: the window left alone as long as N sends take (about 3 s each).
  async idle(win) {
    for (let i = 0; i < N; i++) {
      await sleep(2500);
      await rep(i);
    }
  },
  // The bench's WebDriver polling of a 3 s send, without a send.
  async webdriver(win) {
    const dialog = await openDialog(win);
    for (let i = 0; i < N; i++) {
      for (let k = 0; k < 30; k++) await dialog.getAttribute('data-phase');
      await rep(i);
    }
  },
  // 12 small JSON replies per "send" (play + status polls), nothing played.
  async 'ipc-json'(win) {
    for (let i = 0; i < N; i++) {
      await ipc(win, 'plugin:transfer-output|stop', { id: 0 }, { reps: 12 });
      await rep(i);
    }
  },
  // A render reply (raw, ~0.4 MiB for a sound) per "send".
  async 'ipc-raw'(win) {
    for (let i = 0; i < N; i++) {
      await ipc(win, 'po32_render_instrument', INSTRUMENT, { raw: true });
      await rep(i);
    }
  },
  // A native send without the page's UI: play the kept render, poll status until it ends.
  async 'native-send'(win) {
    const r = await ipc(win, 'po32_render_instrument', INSTRUMENT, { raw: true });
    if (!r.token) throw new Error(`no token: ${JSON.stringify(r)}`);
    for (let i = 0; i < N; i++) {
      const s = await win.execAsync(async (token, done) => {
        const boot = window.__KESTRINE__;
        const call = async (cmd, a) => (await fetch(`${boot.ipcBase}${encodeURIComponent(cmd)}`, {
          method: 'POST', headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey }, body: JSON.stringify(a), credentials: 'same-origin', cache: 'no-store',
        })).json();
        const { id } = await call('plugin:transfer-output|play', { token });
        for (;;) {
          await new Promise((r) => setTimeout(r, 200));
          const st = await call('plugin:transfer-output|status', { id });
          if (st.state !== 'playing') return done(st.state);
        }
      }, r.token);
      if (s !== 'ended') console.log(`send ${i}: ${s}`);
      await rep(i);
    }
  },
  // The dialog's sends, driven from inside the page.
  async 'ui-send'(win) {
    await openDialog(win);
    for (let i = 0; i < N; i++) {
      const p = await pageSend(win);
      if (p !== 'done') console.log(`send ${i}: ${p}`);
      await rep(i);
    }
  },
  // Play, then Stop as soon as it sends: the phase changes without the ticks of a whole send.
  async 'ui-stop'(win) {
    await openDialog(win);
    for (let i = 0; i < N; i++) {
      const p = await win.execAsync((done) => {
        const dlg = () => document.querySelector('[data-testid="send-dialog"]');
        const press = (names) => {
          const b = [...document.querySelectorAll('[role="dialog"] button')].find((x) => names.includes(x.textContent.trim()));
          b?.click();
          return !!b;
        };
        if (!press(['Play Transfer', 'Play Again'])) return done('no button');
        let stopped = false;
        const tick = () => {
          const p = dlg()?.getAttribute('data-phase');
          if (p === 'sending' && !stopped) stopped = press(['Stop']);
          else if (stopped && p !== 'sending') return done(p);
          setTimeout(tick, 50);
        };
        tick();
      });
      if (p !== 'stopped') console.log(`stop ${i}: ${p}`);
      await sleep(300);
      await rep(i);
    }
  },
  // A plain element's text changed every 250 ms, as long as a send (2.5 s) per rep: no React, no dialog.
  async 'dom-tick'(win) {
    for (let i = 0; i < N; i++) {
      await win.execAsync((i, done) => {
        let el = document.getElementById('probe-tick');
        if (!el) {
          el = document.createElement('div');
          el.id = 'probe-tick';
          el.style.cssText = 'position:fixed;top:10px;left:10px;z-index:99999;background:#fff;font:20px sans-serif';
          document.body.append(el);
        }
        let k = 0;
        const t = setInterval(() => {
          el.textContent = `SEND 0:0${k} of ${i}`;
          if (++k >= 10) { clearInterval(t); done(); }
        }, 250);
      }, i);
      await rep(i);
    }
  },
  // The dialog's sends with every dialog made invisible: laid out, never painted.
  async 'ui-send-hidden'(win) {
    await openDialog(win);
    await win.exec(() => {
      const s = document.createElement('style');
      s.textContent = '.mantine-Modal-root, .mantine-Modal-root * { visibility: hidden !important; }';
      document.head.append(s);
    });
    for (let i = 0; i < N; i++) {
      const p = await pageSend(win);
      if (p !== 'done') console.log(`send ${i}: ${p}`);
      await rep(i);
    }
  },
  // The dialog's sends with the 250 ms elapsed ticker turned off: phase changes only.
  async 'ui-send-notick'(win) {
    await openDialog(win);
    await win.exec(() => {
      const real = window.setInterval;
      window.setInterval = (fn, ms, ...a) => (ms === 250 ? 0 : real(fn, ms, ...a));
    });
    for (let i = 0; i < N; i++) {
      const p = await pageSend(win);
      if (p !== 'done') console.log(`send ${i}: ${p}`);
      await rep(i);
    }
  },
  // The dialog's sends with the dialogs out of the render tree (display: none).
  async 'ui-send-none'(win) {
    await openDialog(win);
    await win.exec(() => {
      const s = document.createElement('style');
      s.textContent = '.mantine-Modal-root { display: none !important; }';
      document.head.append(s);
    });
    for (let i = 0; i < N; i++) {
      const p = await pageSend(win);
      if (p !== 'done') console.log(`send ${i}: ${p}`);
      await rep(i);
    }
  },
  // The dialog's sends with the page's store calls (set, save) answered in the page, never sent.
  async 'ui-send-nostore'(win) {
    await openDialog(win);
    await win.exec(() => {
      const real = window.fetch;
      window.fetch = (u, ...a) => (/plugin%3Astore%7C(set|save)/.test(String(u))
        ? Promise.resolve(new Response('null', { status: 200, headers: { 'Content-Type': 'application/json' } }))
        : real(u, ...a));
    });
    for (let i = 0; i < N; i++) {
      const p = await pageSend(win);
      if (p !== 'done') console.log(`send ${i}: ${p}`);
      await rep(i);
    }
  },
  // The send dialog open and left alone, as long as a send per rep.
  async 'dialog-idle'(win) {
    await openDialog(win);
    for (let i = 0; i < N; i++) {
      await sleep(2500);
      await rep(i);
    }
  },
  // Plain DOM: three buttons with spans removed and made anew per rep, inside the open dialog.
  async 'dom-swap'(win) {
    await openDialog(win);
    for (let i = 0; i < N; i++) {
      await win.execAsync((i, done) => {
        const host = document.querySelector('[data-testid="send-dialog"]');
        let box = document.getElementById('probe-swap');
        if (!box) {
          box = document.createElement('div');
          box.id = 'probe-swap';
          host.append(box);
        }
        box.replaceChildren(...['Stop', 'Play Again', 'Close'].map((t) => {
          const b = document.createElement('button');
          b.className = 'mantine-focus-auto mantine-active m_77c9d27d mantine-Button-root m_87cf2631 mantine-UnstyledButton-root';
          const s1 = document.createElement('span');
          s1.className = 'm_80f1301b mantine-Button-inner';
          const s2 = document.createElement('span');
          s2.className = 'm_811560b9 mantine-Button-label';
          s2.textContent = `${t} ${i}`;
          s1.append(s2);
          b.append(s1);
          return b;
        }));
        setTimeout(done, 2500);
      }, i);
      await rep(i);
    }
  },
  // The page re-rendered without a send: "What to send" switched to the kit and back per rep.
  async 'ui-toggle'(win) {
    for (let i = 0; i < N; i++) {
      await win.execAsync((done) => {
        const pick = (k) => [...document.querySelectorAll('input[type="radio"]')].find((r) => r.value === k).click();
        pick('kit');
        setTimeout(() => {
          pick('sound');
          setTimeout(done, 1000);
        }, 1000);
      });
      await rep(i);
    }
  },
  // The Studio changed without a send: the Microtonic text typed into (the whole page renders
  // again, as a send's start and end make it), four changes per rep.
  async 'ui-type'(win) {
    for (let i = 0; i < N; i++) {
      await win.execAsync((i, done) => {
        const field = document.querySelector('[data-testid="mtdrum-text"]');
        const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
        let k = 0;
        const step = () => {
          set.call(field, k % 2 ? '' : `OscFreq: ${80 + i}`);
          field.dispatchEvent(new Event('input', { bubbles: true }));
          if (++k < 4) setTimeout(step, 500);
          else setTimeout(done, 500);
        };
        step();
      }, i);
      await rep(i);
    }
  },
  // The dialog's sends as the bench drives them (WebDriver polling the phase).
  async 'ui-send-wd'(win) {
    const dialog = await openDialog(win);
    for (let i = 0; i < N; i++) {
      await pressButton(win, (await dialog.getAttribute('data-phase')) === 'ready' ? 'Play Transfer' : 'Play Again', { inDialog: true });
      await until(async () => (await dialog.getAttribute('data-phase')) === 'sending', 15000, 'the send to start');
      await until(async () => (await dialog.getAttribute('data-phase')) !== 'sending', 120000, 'the send to end');
      await rep(i);
    }
  },
};

try {
  for (const piece of PIECES) {
    const win = await startWindow({ env: { JSC_logGC: '1', ...ENV } });
    try {
      await win.go('/transfer');
      await win.find('transfer', 60000);
      await win.exec((k) => [...document.querySelectorAll('input[type="radio"]')].find((r) => r.value === k).click(), KIND);
      const EVERY = Number(process.env.EVERY ?? 5);
      const series = [];
      const measure = async (i) => {
        const js = await collect(win);
        await sleep(Number(process.env.SETTLE_MS ?? 4000));
        const m = mem(win);
        series.push({ i, ...m, js });
        console.log(`  ${piece} after ${i}: ${fmt(m)} js ${js?.toFixed(1)}`);
      };
      await measure(0);
      onRep = async (i) => {
        if ((i + 1) % EVERY === 0) await measure(i + 1);
      };
      const t0 = Date.now();
      await pieces[piece](win);
      const took = (Date.now() - t0) / 1000;
      // Slope (MiB per rep) by least squares over the points from the second on.
      const pts = series.slice(1);
      const slope = (k) => {
        const n = pts.length;
        const mx = pts.reduce((a, p) => a + p.i, 0) / n;
        const my = pts.reduce((a, p) => a + p[k], 0) / n;
        const sxy = pts.reduce((a, p) => a + (p.i - mx) * (p[k] - my), 0);
        const sxx = pts.reduce((a, p) => a + (p.i - mx) ** 2, 0);
        return sxy / sxx;
      };
      console.log(`${piece} x${N} (${took.toFixed(0)} s): per rep rss ${slope('rss').toFixed(3)} anon ${slope('anon').toFixed(3)} heap ${slope('heap').toFixed(3)} MiB; first ${fmt(series[0])}, last ${fmt(series.at(-1))}`);
    } finally {
      await win.close();
    }
  }
} finally {
  killAll();
}
