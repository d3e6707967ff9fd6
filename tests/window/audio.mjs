// Hearing the window: the browser suites' Web Audio probe (each buffer source started, its
// samples and its gain path) put into the running page, and the times of pointer presses.
// What really reaches the output is recorded from the sound server (harness.recordOutput).
import { AUDIO_PROBE } from '../e2e/audioProbe.mjs';

function pressTimes() {
  const state = window.__kestrineAudio;
  state.presses = [];
  addEventListener('pointerdown', () => state.presses.push(performance.now()), true);
}

/** Installs the probe in the page now (before the page makes its first sound). */
export async function installProbe(win) {
  await win.exec(`if (!window.__kestrineAudio) { ${AUDIO_PROBE} (${pressTimes.toString()})(); }`);
}

/** Sources started so far, without samples. */
export const heard = (win) => win.exec(() => window.__kestrineAudio.log.map((e) => ({ ...e })));
export const heardCount = (win) => win.exec(() => window.__kestrineAudio.log.length);
export const presses = (win) => win.exec(() => window.__kestrineAudio.presses.slice());

/** Decodes samples with the native transfer decoder from inside the page: given ones, or a started source's (kept in the page). */
function decodeInPage(win, index, samples) {
  return win.execAsync((i, given, done) => {
    const boot = window.__KESTRINE__;
    fetch(`${boot.ipcBase}po32_decode_transfer`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
      body: JSON.stringify({ samples: given ?? Array.from(window.__kestrineAudio.samples[i]), sampleRate: 44100 }),
    }).then(async (res) => done({ status: res.status, body: await res.json() }), (e) => done({ status: 0, body: String(e) }));
  }, index, samples);
}

/** Decodes a started source's samples. */
export const decodeHeard = (win, index) => decodeInPage(win, index, null);

/** Decodes samples, e.g. a recording of the output. */
export const decodeSamples = (win, samples) => decodeInPage(win, -1, Array.from(samples));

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
