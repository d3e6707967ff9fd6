// A microphone for the window on its own sound server: a two-channel input (a remapped
// null sink's monitor) that is the server's default source and hears whatever the test
// plays into that sink. The window's GStreamer capture reads it as it would a sound card.
// The sound is played by the server itself from its sample cache, so no client has to keep
// up in real time: a feeding process the machine starved would put gaps into the take that
// no real line in has, and the server renders the sink's time it fell behind from the
// sample it holds whole. A sound longer than the cache takes (16 MiB, about 95 s of stereo)
// is streamed by a client with seconds of buffer instead.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

export const MIC_NAME = 'Kestrine Test Microphone';
export const MONO_MIC_NAME = 'Kestrine Test Mono Microphone';
const FEED = 'kestrine_mic_feed';
// The sound server's largest cached sample.
const CACHE_MAX = 16 * 1024 * 1024;

// Only one input is there at a time, so the page's first-listed input is always it.
const INPUTS = {
  stereo: (rate) => ['module-remap-source', `master=${FEED}.monitor`, 'source_name=kestrine_mic', `rate=${rate}`, 'channels=2',
    'channel_map=front-left,front-right', `source_properties="device.description='${MIC_NAME}'"`],
  mono: (rate) => ['module-remap-source', `master=${FEED}.monitor`, 'source_name=kestrine_mic', `rate=${rate}`, 'channels=1',
    'channel_map=mono', `source_properties="device.description='${MONO_MIC_NAME}'"`],
};

/** The sample bytes of a 16-bit stereo PCM WAV at `rate`. */
function pcmOf(wav, rate) {
  const bytes = readFileSync(wav);
  let at = 12;
  let format = null;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') format = [bytes.readUInt16LE(at + 8), bytes.readUInt16LE(at + 10), bytes.readUInt32LE(at + 12), bytes.readUInt16LE(at + 22)];
    if (id === 'data') {
      if (String(format) !== `1,2,${rate},16`) throw new Error(`${wav}: the test microphone plays 16-bit stereo PCM at ${rate} Hz, not ${format}`);
      return bytes.subarray(at + 8, at + 8 + size);
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${wav}: no data chunk`);
}

/**
 * What a take of `pcm` (16-bit stereo) should hold: the frames from the first to the last
 * sample at or above `threshold`, and the runs of exact digital silence (both channels, at
 * least `minRun` frames) between sounding samples.
 */
export function soundOf(pcm, threshold = 10 ** -2.25, minRun = 128) {
  const frames = pcm.length >> 2;
  const level = threshold * 32767;
  let first = -1;
  let last = -1;
  let zeros = 0;
  let zeroRuns = 0;
  for (let i = 0; i < frames; i++) {
    const l = pcm.readInt16LE(4 * i);
    const r = pcm.readInt16LE(4 * i + 2);
    if (l === 0 && r === 0) {
      zeros++;
      continue;
    }
    if (first >= 0 && zeros >= minRun) zeroRuns++;
    zeros = 0;
    if (Math.max(Math.abs(l), Math.abs(r)) >= level) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return { soundFrames: first < 0 ? 0 : last - first + 1, zeroRuns };
}

/**
 * Adds the microphone to a window's sound server (`win.pulse` of the window harness, in its
 * `setup` step so the window finds it at start), running at `rate` as an interface set to
 * that rate would. Answers:
 *  - `load(wavPath)`: puts a WAV into the server ahead of its first play;
 *  - `play(wavPath)`: plays a 16-bit stereo WAV at the microphone's rate into it; resolves
 *    once the server has played all of it, with what it played (`soundOf`) and `rate`;
 *  - `useInput('mono' | 'stereo')`: swaps the microphone for a one- or two-channel one;
 *  - `recordingStreams()`: how many capture streams are open on the microphone now;
 *  - `stop()`.
 */
export function addMicrophone(pulse, env, { rate = 44_100 } = {}) {
  pulse.pactl('load-module', 'module-null-sink', `sink_name=${FEED}`, `rate=${rate}`, 'channels=2', 'sink_properties=device.description=MicrophoneFeed');
  pulse.pactl('load-module', ...INPUTS.stereo(rate));
  pulse.pactl('set-default-source', 'kestrine_mic');
  const feedIndex = () => pulse.pactl('list', 'short', 'sinks').split('\n').find((l) => l.split('\t')[1] === FEED)?.split('\t')[0];
  const playing = () => {
    const sink = feedIndex();
    return pulse.pactl('list', 'short', 'sink-inputs').split('\n').filter((l) => l.split('\t')[1] === sink).length;
  };
  const samples = new Map();  // WAV path -> its name in the server's cache and what it holds

  return {
    /** Puts the WAV into the server's sample cache ahead of its first play. */
    load(wav) {
      if (samples.has(wav)) return;
      const pcm = pcmOf(wav, rate);
      const name = pcm.length < CACHE_MAX ? `kestrine_take_${samples.size + 1}` : null;
      if (name) pulse.pactl('upload-sample', wav, name);
      samples.set(wav, { name, frames: pcm.length / 4, ...soundOf(pcm) });
    },
    async play(wav) {
      this.load(wav);
      const { name, ...sound } = samples.get(wav);
      // What the microphone itself carried, recorded from the feed beside the page.
      const rec = spawn('parec', ['-d', `${FEED}.monitor`, '--raw', '--format=s16le', `--rate=${rate}`, '--channels=2', '--latency-msec=50'], {
        env: { ...env, PULSE_SERVER: pulse.server }, stdio: ['ignore', 'pipe', 'ignore'],
      });
      const chunks = [];
      rec.stdout.on('data', (d) => chunks.push(d));
      for (let i = 0; i < 50 && !chunks.length; i++) await new Promise((r) => setTimeout(r, 20));
      if (name) {
        pulse.pactl('play-sample', name, FEED);
        // The server plays it at the sink's pace; it is done when its stream has gone.
        await new Promise((r) => setTimeout(r, (sound.frames / rate) * 1000));
        while (playing() > 0) await new Promise((r) => setTimeout(r, 250));
      } else {
        // Four seconds buffered ahead: only a client starved that long leaves a gap.
        const feed = spawn('paplay', ['-d', FEED, '--latency-msec=4000', wav], {
          env: { ...env, PULSE_SERVER: pulse.server }, stdio: 'ignore',
        });
        const code = await new Promise((r) => feed.once('close', r));
        if (code !== 0) throw new Error(`paplay ${wav} exited with ${code}`);
      }
      await new Promise((r) => setTimeout(r, 500));
      rec.kill();
      await new Promise((r) => rec.once('close', r));
      const carried = soundOf(Buffer.concat(chunks));
      return { ...sound, rate, carried };
    },
    useInput(kind) {
      const line = pulse.pactl('list', 'short', 'modules').split('\n').find((l) => /module-remap-source\s.*source_name=kestrine_mic\b/.test(l));
      if (line) pulse.pactl('unload-module', line.split('\t')[0]);
      pulse.pactl('load-module', ...INPUTS[kind](rate));
      pulse.pactl('set-default-source', 'kestrine_mic');
    },
    recordingStreams() {
      const sources = pulse.pactl('list', 'short', 'sources').split('\n');
      const mic = sources.find((l) => l.split('\t')[1] === 'kestrine_mic')?.split('\t')[0];
      return pulse.pactl('list', 'short', 'source-outputs').split('\n').filter((l) => l.split('\t')[1] === mic).length;
    },
    stop() {
      for (const { name } of samples.values()) {
        if (!name) continue;
        try {
          pulse.pactl('remove-sample', name);
        } catch {}
      }
      samples.clear();
    },
  };
}
