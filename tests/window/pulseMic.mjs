// A microphone for the window on its own sound server: a two-channel input (a remapped
// null sink's monitor) that is the server's default source and hears whatever the test
// plays into that sink. The window's GStreamer capture reads it as it would a sound card.
// One playback stream feeds the input from start to end, silence between plays: a feed
// that runs dry or starts while the page records would put gaps into the take that no
// real line in has.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

export const MIC_NAME = 'Kestrine Test Microphone';
export const MONO_MIC_NAME = 'Kestrine Test Mono Microphone';
const FEED = 'kestrine_mic_feed';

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
 * Adds the microphone to a window's sound server (`win.pulse` of the window harness, in its
 * `setup` step so the window finds it at start), running at `rate` as an interface set to
 * that rate would. Answers:
 *  - `play(wavPath)`: plays a 16-bit stereo WAV at the microphone's rate into it; resolves
 *    once the last of it has gone into the stream (heard within about half a second);
 *  - `useInput('mono' | 'stereo')`: swaps the microphone for a one- or two-channel one;
 *  - `recordingStreams()`: how many capture streams are open on the microphone now;
 *  - `stop()`.
 */
export function addMicrophone(pulse, env, { rate = 44_100 } = {}) {
  pulse.pactl('load-module', 'module-null-sink', `sink_name=${FEED}`, `rate=${rate}`, 'channels=2', 'sink_properties=device.description=MicrophoneFeed');
  pulse.pactl('load-module', ...INPUTS.stereo(rate));
  pulse.pactl('set-default-source', 'kestrine_mic');

  // PulseAudio takes the bytes at the sink's own pace, so writing whenever the pipe has
  // room is real time; the stream's buffer rides out a busy machine.
  // 20 ms of 16-bit stereo.
  const chunk = Math.round(rate / 50) * 4;
  const silence = Buffer.alloc(chunk);
  const feeder = spawn('pacat', ['--playback', `--device=${FEED}`, '--raw', '--format=s16le', `--rate=${rate}`, '--channels=2',
    '--latency-msec=400', '--stream-name=test-microphone'], {
    env: { ...env, PULSE_SERVER: pulse.server }, stdio: ['pipe', 'ignore', 'ignore'], detached: true,
  });
  feeder.stdin.on('error', () => {});
  const queue = [];
  let stopped = false;
  const pump = () => {
    while (!stopped) {
      const next = queue.shift();
      const ok = next ? feeder.stdin.write(next.bytes, next.written) : feeder.stdin.write(silence);
      if (!ok) {
        feeder.stdin.once('drain', pump);
        return;
      }
    }
  };
  pump();
  const kill = () => {
    try {
      process.kill(-feeder.pid, 'SIGKILL');
    } catch {}
  };
  process.on('exit', kill);

  return {
    play(wav) {
      const pcm = pcmOf(wav, rate);
      return new Promise((resolve) => {
        for (let at = 0; at < pcm.length; at += chunk) {
          const last = at + chunk >= pcm.length;
          queue.push({ bytes: pcm.subarray(at, at + chunk), written: last ? () => resolve() : undefined });
        }
      });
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
      stopped = true;
      kill();
      process.off('exit', kill);
    },
  };
}
