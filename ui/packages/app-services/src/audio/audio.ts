// One audio context for the whole interface, its master gain, and the play helpers.
// Previews and the sequencer go through the master gain; transfer audio goes straight to
// the output at full scale, since the device needs the level it was rendered at.
import { masterVolumeGain, onMasterVolume } from '../shellServices';
import { POCKET_OPERATOR_RATE as PO32_SAMPLE_RATE } from './rate';

let context: AudioContext | null = null;
let gainNode: GainNode | null = null;
let gainContext: AudioContext | null = null;

function resumeOnNextGesture(ctx: AudioContext): void {
  const target = globalThis as unknown as EventTarget & { addEventListener?: EventTarget['addEventListener'] };
  if (typeof target.addEventListener !== 'function') return;
  const resume = () => {
    target.removeEventListener('pointerdown', resume, true);
    target.removeEventListener('keydown', resume, true);
    void ctx.resume().catch(() => {});
  };
  target.addEventListener('pointerdown', resume, { capture: true, once: true });
  target.addEventListener('keydown', resume, { capture: true, once: true });
}

/** The one audio context, made on first use at the platform's rate (again after it was closed). */
export function sharedAudioContext(): AudioContext {
  if (context && context.state !== 'closed') return context;
  const ctx = new AudioContext();
  ctx.addEventListener('statechange', () => {
    // "interrupted" exists on some platforms only (WebKit's, when the system takes the output
    // away); a later gesture may bring it back. Kept: it answers the platform, not an engine bug.
    if ((ctx.state as string) === 'interrupted') resumeOnNextGesture(ctx);
  });
  context = ctx;
  return ctx;
}

/** Asks a context that is neither running nor closed to resume; true when it then runs. */
export async function ensureRunning(ctx: AudioContext = sharedAudioContext()): Promise<boolean> {
  if (ctx.state === 'running') return true;
  if (ctx.state === 'closed') return false;
  try {
    await ctx.resume();
  } catch {
    return false;
  }
  return (ctx.state as string) === 'running';
}

onMasterVolume(() => {
  if (gainNode) gainNode.gain.value = masterVolumeGain();
});

/** The master volume's gain node on the shared context. */
export function masterGain(): GainNode {
  const ctx = sharedAudioContext();
  if (gainNode && gainContext === ctx) return gainNode;
  const node = ctx.createGain();
  node.gain.value = masterVolumeGain();
  node.connect(ctx.destination);
  gainNode = node;
  gainContext = ctx;
  return node;
}

/** A one-channel buffer of max(length, 1) frames holding a copy of the samples. */
export function pcmBuffer(samples: ArrayLike<number>, sampleRate: number = PO32_SAMPLE_RATE, ctx: BaseAudioContext = sharedAudioContext()): AudioBuffer {
  const buffer = ctx.createBuffer(1, Math.max(samples.length, 1), sampleRate);
  const channel = buffer.getChannelData(0);
  if (samples instanceof Float32Array) channel.set(samples);
  else for (let i = 0; i < samples.length; i++) channel[i] = samples[i];
  return buffer;
}

export interface Playback {
  done: Promise<void>;
  stop(): void;
}

/**
 * Plays samples once, to `destination` or straight to the output. `done` resolves when the
 * source ends, when starting fails, or when stopped before the start.
 */
export function playPcm(
  samples: ArrayLike<number>, sampleRate: number, destination?: AudioNode, onStarted?: (ctx: AudioContext) => void,
): Playback {
  const ctx = sharedAudioContext();
  const buffer = pcmBuffer(samples, sampleRate, ctx);
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.connect(destination ?? ctx.destination);
  let stopped = false;
  let started = false;
  let finish!: () => void;
  const done = new Promise<void>((resolve) => {
    finish = resolve;
  });
  source.onended = () => {
    source.disconnect();
    finish();
  };
  void (async () => {
    if (ctx.state === 'suspended') {
      try {
        await ctx.resume();
      } catch {
        // Starting below still tells whether the context can play.
      }
    }
    if (stopped) {
      source.disconnect();
      finish();
      return;
    }
    try {
      source.start();
      started = true;
    } catch {
      source.disconnect();
      finish();
      return;
    }
    onStarted?.(ctx);
  })();
  return {
    done,
    stop() {
      if (stopped) return;
      stopped = true;
      if (!started) {
        finish();
        return;
      }
      try {
        source.stop();
      } catch {
        // Already ended.
      }
    },
  };
}

export interface ScheduledHit {
  source: AudioBufferSourceNode;
  /** This hit's own gain, for accents and the lane choke's fade. */
  gain: GainNode;
  when: number;
  duration: number;
  done: Promise<void>;
  /** Stops at the audio-clock time (now when absent); errors of a finished source are ignored. */
  stop(at?: number): void;
}

export interface ScheduleOptions {
  gain?: number;
  destination?: AudioNode;
  sampleRate?: number;
}

/** Starts a hit at an audio-clock time through its own gain into the master gain (or `destination`). */
export function scheduleHit(buffer: AudioBuffer | ArrayLike<number>, when: number, options: ScheduleOptions = {}): ScheduledHit {
  const ctx = sharedAudioContext();
  const audio = isAudioBuffer(buffer) ? buffer : pcmBuffer(buffer, options.sampleRate ?? PO32_SAMPLE_RATE, ctx);
  const source = ctx.createBufferSource();
  source.buffer = audio;
  const gain = ctx.createGain();
  gain.gain.value = options.gain ?? 1;
  source.connect(gain);
  gain.connect(options.destination ?? masterGain());
  const done = new Promise<void>((resolve) => {
    source.onended = () => {
      source.disconnect();
      gain.disconnect();
      resolve();
    };
  });
  source.start(when);
  return {
    source,
    gain,
    when,
    duration: audio.duration,
    done,
    stop(at?: number) {
      try {
        if (at === undefined) source.stop();
        else source.stop(at);
      } catch {
        // Already stopped.
      }
    },
  };
}

function isAudioBuffer(value: unknown): value is AudioBuffer {
  return typeof value === 'object' && value !== null && typeof (value as AudioBuffer).getChannelData === 'function';
}

/** Decodes an audio file at the shared context's rate and mixes its channels down to one. */
export async function decodeAudioFileMono(file: Blob): Promise<{ samples: Float32Array; sampleRate: number }> {
  const audio = await sharedAudioContext().decodeAudioData(await file.arrayBuffer());
  const channels = audio.numberOfChannels;
  const samples = new Float32Array(audio.length);
  for (let c = 0; c < channels; c++) {
    const data = audio.getChannelData(c);
    for (let i = 0; i < samples.length; i++) samples[i] += data[i] / channels;
  }
  return { samples, sampleRate: audio.sampleRate };
}
