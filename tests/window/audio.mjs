// Hearing the window: the browser suites' Web Audio probe (each buffer source started, its
// samples and its gain path), put into the running page, plus a tap on every connection
// into a destination that records when signal really arrives there.
import { AUDIO_PROBE } from '../e2e/audioProbe.mjs';

function tap() {
  const state = window.__kestrineAudio;
  state.arrivals = [];
  state.presses = [];
  addEventListener('pointerdown', () => state.presses.push(performance.now()), true);
  const taps = new WeakMap();
  const tapOf = (ctx) => {
    let t = taps.get(ctx);
    if (t) return t;
    // A script processor hears what is connected to it; its own output stays silent.
    t = ctx.createScriptProcessor(1024, 2, 1);
    t.onaudioprocess = (e) => {
      const input = e.inputBuffer;
      let peak = 0;
      for (let c = 0; c < input.numberOfChannels; c++) {
        const d = input.getChannelData(c);
        for (let i = 0; i < d.length; i++) peak = Math.max(peak, Math.abs(d[i]));
      }
      if (peak > 1e-4) state.arrivals.push({ wall: performance.now(), playbackTime: e.playbackTime, peak, sampleRate: ctx.sampleRate });
    };
    connect.call(t, ctx.destination);
    taps.set(ctx, t);
    return t;
  };
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (dest, ...rest) {
    const r = connect.call(this, dest, ...rest);
    if (dest instanceof AudioDestinationNode) connect.call(this, tapOf(dest.context));
    return r;
  };
}

/** Installs the probe in the page now (before the page makes its first sound). */
export async function installProbe(win) {
  await win.exec(`if (!window.__kestrineAudio) { ${AUDIO_PROBE} (${tap.toString()})(); }`);
}

/** Sources started so far, without samples. */
export const heard = (win) => win.exec(() => window.__kestrineAudio.log.map((e) => ({ ...e })));
export const heardCount = (win) => win.exec(() => window.__kestrineAudio.log.length);
/** Signal seen at a destination so far. */
export const arrivals = (win) => win.exec(() => window.__kestrineAudio.arrivals.slice());
export const presses = (win) => win.exec(() => window.__kestrineAudio.presses.slice());

/** Decodes a started source's samples with the native transfer decoder, from inside the page. */
export function decodeHeard(win, index) {
  return win.execAsync((i, done) => {
    const boot = window.__KESTRINE__;
    fetch(`${boot.ipcBase}po32_decode_transfer`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
      body: JSON.stringify({ samples: Array.from(window.__kestrineAudio.samples[i]), sampleRate: 44100 }),
    }).then(async (res) => done({ status: res.status, body: await res.json() }), (e) => done({ status: 0, body: String(e) }));
  }, index);
}

/** Calls a native command from the page with JSON arguments: raw float PCM (as an array) or JSON back. */
export function invoke(win, command, args) {
  return win.execAsync((cmd, a, done) => {
    const boot = window.__KESTRINE__;
    fetch(boot.ipcBase + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
      body: JSON.stringify(a),
    }).then(async (res) => {
      if ((res.headers.get('content-type') ?? '').includes('octet-stream')) {
        done({ status: res.status, pcm: Array.from(new Float32Array(await res.arrayBuffer())) });
      } else {
        done({ status: res.status, json: await res.json().catch(() => null) });
      }
    }, (e) => done({ status: 0, error: String(e) }));
  }, command, args);
}
