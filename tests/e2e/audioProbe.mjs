// Hears the page: an init script wraps Web Audio and records every buffer source started
// (its samples, the `when` it was given, the context time and the gain path to the output).
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

function probe() {
  const state = { log: [], samples: [] };
  window.__kestrineAudio = state;
  const outs = new WeakMap();
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (dest, ...rest) {
    if (dest instanceof AudioNode) {
      let set = outs.get(this);
      if (!set) outs.set(this, (set = new Set()));
      set.add(dest);
    }
    return connect.call(this, dest, ...rest);
  };
  const disconnect = AudioNode.prototype.disconnect;
  AudioNode.prototype.disconnect = function (...args) {
    if (args.length === 0) outs.delete(this);
    else if (args[0] instanceof AudioNode) outs.get(this)?.delete(args[0]);
    return disconnect.apply(this, args);
  };
  // The first route from a node to the context's output, as the gains met on the way.
  const route = (node, depth) => {
    if (node instanceof AudioDestinationNode) return [];
    if (depth > 12) return null;
    for (const next of outs.get(node) ?? []) {
      const rest = route(next, depth + 1);
      if (rest) return next instanceof GainNode ? [next.gain.value, ...rest] : rest;
    }
    return null;
  };
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (when = 0, ...rest) {
    const b = this.buffer;
    const data = b ? new Float32Array(b.getChannelData(0)) : new Float32Array(0);
    let sum = 0;
    let peak = 0;
    for (let i = 0; i < data.length; i++) {
      sum += data[i];
      peak = Math.max(peak, Math.abs(data[i]));
    }
    state.samples.push(data);
    // The last context a source started on: its clock tells when a sound has been played.
    state.context = this.context;
    const path = route(this, 0);
    state.log.push({
      index: state.samples.length - 1,
      length: data.length,
      sampleRate: b ? b.sampleRate : 0,
      when,
      contextTime: this.context.currentTime,
      wall: performance.now(),
      sum,
      peak,
      gains: path,
      toOutput: path !== null,
    });
    return start.call(this, when, ...rest);
  };
}

export const AUDIO_PROBE = `(${probe.toString()})();`;

// Hears what reaches the output: everything connected to a context's destination goes
// through one tap first, where an audio worklet (on the audio thread, so nothing is dropped
// when the page is busy) keeps the peak of each 20 ms of the summed signal, before the
// output would clip it.
function outputTap() {
  const state = { frames: [] };
  window.__kestrineOutput = state;
  const source = `registerProcessor('kestrine-output-tap', class extends AudioWorkletProcessor {
    constructor() { super(); this.frame = 0; this.filled = 0; this.size = Math.round(sampleRate * 0.02); this.out = []; }
    process(inputs) {
      const input = inputs[0];
      const n = input.length ? input[0].length : 128;
      for (let i = 0; i < n; i++) {
        for (const ch of input) this.frame = Math.max(this.frame, Math.abs(ch[i]));
        if (++this.filled === this.size) { this.out.push(this.frame); this.frame = 0; this.filled = 0; }
      }
      if (this.out.length >= 5) { this.port.postMessage(this.out); this.out = []; }
      return true;
    }
  });`;
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const taps = new WeakMap();
  const connect = AudioNode.prototype.connect;
  const tapOf = (ctx) => {
    let tap = taps.get(ctx);
    if (tap) return tap;
    // A wave shaper without a curve passes its input unchanged, and is no gain on a route.
    tap = ctx.createWaveShaper();
    taps.set(ctx, tap);
    connect.call(tap, ctx.destination);
    ctx.audioWorklet.addModule(url).then(() => {
      const reader = new AudioWorkletNode(ctx, 'kestrine-output-tap', { numberOfOutputs: 0 });
      reader.port.onmessage = (e) => state.frames.push(...e.data);
      connect.call(tap, reader);
    });
    return tap;
  };
  AudioNode.prototype.connect = function (dest, ...rest) {
    if (dest instanceof AudioDestinationNode && taps.get(this.context) !== this) return connect.call(this, tapOf(this.context), ...rest);
    return connect.call(this, dest, ...rest);
  };
}

export const OUTPUT_TAP = `(${outputTap.toString()})();`;

/**
 * Waits until the output tap holds the first `seconds` of a started source: the source's
 * context has played past that point, and the tap has since posted two more batches, so a
 * busy page cannot read the output before the sound reached it.
 */
export async function waitForOutputPast(page, entry, seconds, timeout = 30000) {
  const until = Math.max(entry.when, entry.contextTime) + seconds;
  await page.waitForFunction((t) => window.__kestrineAudio.context.currentTime >= t, until, { timeout });
  const posted = await page.evaluate(() => window.__kestrineOutput.frames.length);
  await page.waitForFunction((n) => window.__kestrineOutput.frames.length >= n + 10, posted, { timeout });
}

/** The output's 20 ms peaks from frame `from` on. */
export function outputSince(page, from) {
  return page.evaluate((n) => window.__kestrineOutput.frames.slice(n), from);
}

export async function installAudioProbe(context) {
  await context.addInitScript(AUDIO_PROBE);
}

/** Every source started so far (without samples). */
export function heard(page) {
  return page.evaluate(() => window.__kestrineAudio.log.map((e) => ({ ...e })));
}

export async function heardSince(page, from) {
  return (await heard(page)).filter((e) => e.index >= from);
}

export function heardCount(page) {
  return page.evaluate(() => window.__kestrineAudio.log.length);
}

/** The samples of one started source, as a plain array. */
export function heardSamples(page, index) {
  return page.evaluate((i) => Array.from(window.__kestrineAudio.samples[i]), index);
}

/** Waits until a source has started past `from`; answers the first new one. */
export async function waitForSound(page, from, timeout = 10000) {
  await page.waitForFunction((n) => window.__kestrineAudio.log.length > n, from, { timeout });
  return (await heardSince(page, from))[0];
}

/** Calls a PO-32 command from inside the page: JSON in, raw 32-bit float PCM or JSON out. */
export function invokePo32(page, command, args) {
  return page.evaluate(async ([cmd, a]) => {
    const boot = window.__KESTRINE__;
    const res = await fetch(boot.ipcBase + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
      body: JSON.stringify(a),
    });
    if (res.status !== 200) throw new Error(`${cmd}: ${res.status} ${await res.text()}`);
    if ((res.headers.get('content-type') ?? '').includes('octet-stream')) return { pcm: Array.from(new Float32Array(await res.arrayBuffer())) };
    return { json: await res.json() };
  }, [command, args]);
}

/** Decodes a started source's samples with po32_decode_transfer inside the page. */
export function decodeHeard(page, index) {
  return page.evaluate(async (i) => {
    const boot = window.__KESTRINE__;
    const res = await fetch(`${boot.ipcBase}po32_decode_transfer`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
      body: JSON.stringify({ samples: Array.from(window.__kestrineAudio.samples[i]), sampleRate: 44100 }),
    });
    return { status: res.status, body: await res.json() };
  }, index);
}

/** The 16-bit mono WAV's header fields and samples as floats. */
export function readWav(path) {
  const b = readFileSync(path);
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const text = (o, n) => b.subarray(o, o + n).toString('latin1');
  const dataSize = view.getUint32(40, true);
  const samples = new Float32Array(dataSize / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = view.getInt16(44 + 2 * i, true) / 32768;
  return {
    riff: text(0, 4), wave: text(8, 4), format: view.getUint16(20, true), channels: view.getUint16(22, true),
    sampleRate: view.getUint32(24, true), bits: view.getUint16(34, true), samples,
  };
}

/** The profile's Downloads folder (not made: a fresh home has none until the first export), and waiting for a file to land there. */
export function downloadsOf(profile) {
  return join(profile.env.HOME, 'Downloads');
}

export async function waitForFile(dir, name, timeout = 15000) {
  const t0 = Date.now();
  for (;;) {
    const p = join(dir, name);
    if (existsSync(p)) {
      // Written in one go; give the writer a moment to finish.
      await new Promise((r) => setTimeout(r, 200));
      return p;
    }
    if (Date.now() - t0 > timeout) throw new Error(`${name} did not appear in ${dir}; there: ${existsSync(dir) ? readdirSync(dir).join(', ') : '(none)'}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
