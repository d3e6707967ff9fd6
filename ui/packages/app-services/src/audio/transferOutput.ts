// Transfer audio for a device wants every sample, not a short latency. Pads and previews keep
// the shared low-latency context; a transfer plays where a late wake-up of the audio thread
// does not become a gap: on a context of its own with a large output buffer where the engine
// honours latencyHint (Chromium), else through a media element, whose pipeline holds the
// decoded file ahead of the sound server (WebKitGTK's GStreamer output ignores the hint).
// Where a gap still happens the page must know, since the device hears it and an exported
// file does not: on the context, the engine's underrun count where it keeps one and a watch
// on the render clock, which sees the audio thread fall behind the wall clock by more than
// the sound server may hold; beside the element, two workers' heartbeats, which see the page's threads
// all go without running for longer than the sound server holds.
import { addWorkletOnce, monoWavBlob } from '@kestrine/dsp';
import { OUTPUT_WATCH_NAME, type OutputWatchReport } from './outputWatch';
import outputWatchUrl from './outputWatch.worklet?worker&url';
import { pcmBuffer, sharedAudioContext, type Playback } from './audio';
import { POCKET_OPERATOR_RATE } from './rate';
import { nativeOutputUsable, playPcmNatively } from './nativeTransferOutput';
import type { HeartbeatWaits } from './heartbeatWorker';

/** What a render stall may take out of the output's buffer (ms) before it counts as a gap, at the least. */
export const STALL_FLOOR_MS = 40;
/**
 * The page's threads held together longer than this (ms) count as a gap beside a media element.
 * Measured in the window (PulseAudio, every core busy): a 130 ms stop of the web process always
 * broke a send and 90 ms seldom did; between them it depends on how full the sound server was,
 * and a missed gap costs more than a send played again.
 */
export const ELEMENT_STALL_MS = 100;
/**
 * How late (ms) a render burst may come beyond the one-burst swing before the sound server may
 * have run dry. Measured in headless Chromium on PulseAudio with every core busy: whole sends
 * came at most 377 ms late (bursts of 186 ms), and a stop of the audio process that played a
 * 14 ms gap left the clock 465 ms late.
 */
export const BURST_LATE_MS = 80;
/** The transfers' context's output buffer asked for (s): Chromium then holds about 0.8 s ahead. */
export const TRANSFER_LATENCY_S = 0.2;

/** The engine's underrun count where it keeps one (Chromium's playbackStats). */
function underruns(ctx: AudioContext): number | null {
  const stats = (ctx as AudioContext & { playbackStats?: { underrunEvents?: number } }).playbackStats;
  return typeof stats?.underrunEvents === 'number' ? stats.underrunEvents : null;
}

let context: AudioContext | null = null;

/** The transfers' context, made on first use with a playback-sized buffer (again after it was closed). */
export function transferAudioContext(): AudioContext {
  if (context && context.state !== 'closed') return context;
  let ctx: AudioContext;
  try {
    ctx = new AudioContext({ latencyHint: TRANSFER_LATENCY_S });
  } catch {
    ctx = new AudioContext();
  }
  context = ctx;
  return ctx;
}

/** The watch runs only where worklet nodes can be made, not merely modules added. */
function addWatch(ctx: AudioContext): Promise<boolean> {
  if (typeof AudioWorkletNode === 'undefined') return Promise.resolve(false);
  return addWorkletOnce(ctx, outputWatchUrl);
}

/** What the output holds ahead of the render clock (ms). */
function heldMs(ctx: AudioContext): number {
  return ((ctx.baseLatency || 0) + (ctx.outputLatency || 0)) * 1000;
}

/** Before the output has run a moment its latency may read 0: the allowance comes later. */
function initialAllowanceMs(ctx: AudioContext): number | null {
  return ctx.outputLatency ? stallAllowanceMs(ctx) : null;
}

/**
 * How far the render clock may fall behind before the output ran dry: what it holds, at least
 * STALL_FLOOR_MS and two of the engine's render bursts (the clock swings by one on its own),
 * but no more than two bursts and BURST_LATE_MS. The latency the engine reports is not what
 * protects the sound: a stall of what feeds the sound server (Chromium's audio process, the
 * server itself) leaves only the server's own buffer, which is less, and the engine counts no
 * underrun for it.
 */
export function stallAllowanceMs(ctx: AudioContext): number {
  const burst = (ctx.baseLatency || 0) * 1000;
  return Math.max(STALL_FLOOR_MS, 2 * burst, Math.min(heldMs(ctx), 2 * burst + BURST_LATE_MS));
}

export interface TransferPlayed {
  /** Gaps the output may have had while the sound played (0: it played without one). */
  gaps: number;
}

export interface TransferPlayback {
  /** Resolves when the sound ended, was stopped or could not start, with the gaps seen. */
  done: Promise<TransferPlayed>;
  stop(): void;
}

/** Plays transfer samples once at full scale on the transfers' output, watching for gaps. */
export function playTransferPcm(samples: ArrayLike<number>, sampleRate: number = POCKET_OPERATOR_RATE): TransferPlayback {
  // The window plays them on the native side's stream, whose own underflow reports count the gaps.
  if (nativeOutputUsable()) return playPcmNatively(samples, sampleRate, () => playInPage(samples, sampleRate));
  return playInPage(samples, sampleRate);
}

function playInPage(samples: ArrayLike<number>, sampleRate: number): TransferPlayback {
  const pads = sharedAudioContext();
  const ctx = transferAudioContext();
  // An engine that gives the transfers' context no larger buffer than the pads' (WebKitGTK's
  // GStreamer output ignores latencyHint) plays them through a media element, whose pipeline
  // holds the decoded file ahead of the sound server. An element the engine refuses (no
  // gesture it counts) falls back to the pads' context, which runs already and is no worse
  // there than a context of its own.
  if (!latencyHonoured(ctx, pads) && typeof Audio === 'function' && typeof URL?.createObjectURL === 'function') {
    return playOnElement(samples, sampleRate, () => playOnContext(pads, samples, sampleRate));
  }
  return playOnContext(ctx, samples, sampleRate);
}

function latencyHonoured(ctx: AudioContext, pads: AudioContext): boolean {
  return typeof ctx.baseLatency === 'number' && typeof pads.baseLatency === 'number' && ctx.baseLatency > pads.baseLatency;
}

function playOnContext(ctx: AudioContext, samples: ArrayLike<number>, sampleRate: number): TransferPlayback {
  const source = ctx.createBufferSource();
  source.buffer = pcmBuffer(samples, sampleRate, ctx);
  source.connect(ctx.destination);
  let stopped = false;
  let started = false;
  let watch: AudioWorkletNode | null = null;
  let before: number | null = null;
  let ended!: () => void;
  const endedP = new Promise<void>((resolve) => {
    ended = resolve;
  });
  source.onended = () => {
    source.disconnect();
    ended();
  };
  const report = async (): Promise<TransferPlayed> => {
    await endedP;
    // The end was rendered, not yet heard: what the output still holds plays out first.
    if (started && !stopped) await new Promise((r) => setTimeout(r, Math.min(2000, heldMs(ctx))));
    let gaps = 0;
    const after = underruns(ctx);
    if (before !== null && after !== null) gaps += Math.max(0, after - before);
    const node = watch;
    watch = null;
    if (node) {
      const seen = await new Promise<OutputWatchReport | null>((resolve) => {
        const timer = setTimeout(() => resolve(null), 1000);
        node.port.onmessage = (event: MessageEvent<OutputWatchReport>) => {
          clearTimeout(timer);
          resolve(event.data);
        };
        node.port.postMessage({ allowanceMs: stallAllowanceMs(ctx) });
        node.port.postMessage('report');
      });
      node.disconnect();
      if (seen) gaps += seen.gaps;
    }
    return { gaps: stopped ? 0 : gaps };
  };
  void (async () => {
    if (ctx.state !== 'running') {
      try {
        await ctx.resume();
      } catch {
        // Starting below still tells whether the context can play.
      }
    }
    if ((await addWatch(ctx)) && !stopped) {
      try {
        watch = new AudioWorkletNode(ctx, OUTPUT_WATCH_NAME, { numberOfInputs: 0, numberOfOutputs: 1, processorOptions: { allowanceMs: initialAllowanceMs(ctx) } });
        watch.connect(ctx.destination);
      } catch {
        watch = null;
      }
    }
    if (stopped) {
      source.disconnect();
      watch?.disconnect();
      watch = null;
      ended();
      return;
    }
    before = underruns(ctx);
    try {
      source.start();
      started = true;
      // The output's own latency is known only once it runs: the watch then allows for it.
      const node = watch;
      if (node) {
        const settle = () => {
          if (watch === node) node.port.postMessage({ allowanceMs: stallAllowanceMs(ctx) });
        };
        setTimeout(settle, 250);
        setTimeout(settle, 1000);
      }
    } catch {
      source.disconnect();
      watch?.disconnect();
      watch = null;
      ended();
    }
  })();
  return {
    done: report(),
    stop() {
      if (stopped) return;
      stopped = true;
      if (!started) return;
      try {
        source.stop();
      } catch {
        // Already ended.
      }
    },
  };
}

type Waits = HeartbeatWaits;

/**
 * Gaps two heartbeats show: the times both threads went without running for longer than
 * ELEMENT_STALL_MS. A stall of the whole process (the machine too busy to run it) holds every
 * thread, the media pipeline's too; one thread late on its own is ordinary scheduling.
 */
function elementGaps(a: Waits, b: Waits): number {
  let gaps = 0;
  for (const [a0, a1] of a) {
    if (b.some(([b0, b1]) => Math.min(a1, b1) - Math.max(a0, b0) > ELEMENT_STALL_MS)) gaps++;
  }
  return gaps;
}

interface Heartbeat {
  /** The waits seen, or null when the worker did not answer. */
  waits(): Promise<Waits | null>;
}

/** A worker ticking beside the media pipeline's threads. */
function startHeartbeat(): Heartbeat | null {
  if (typeof Worker !== 'function') return null;
  let worker: Worker;
  try {
    worker = new Worker(new URL('./heartbeatWorker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
  return {
    waits: () => new Promise<Waits | null>((resolve) => {
      const timer = setTimeout(() => {
        worker.terminate();
        resolve(null);
      }, 1000);
      worker.onmessage = (event: MessageEvent<Waits>) => {
        clearTimeout(timer);
        worker.terminate();
        resolve(event.data);
      };
      worker.postMessage('waits');
    }),
  };
}

/** Gaps seen by two heartbeats; where only one answered, its own waits. */
async function heartbeatGaps(beats: Heartbeat[]): Promise<number> {
  const seen = (await Promise.all(beats.map((b) => b.waits()))).filter((w): w is Waits => w !== null);
  if (seen.length === 0) return 0;
  return elementGaps(seen[0], seen[seen.length - 1]);
}

function playOnElement(samples: ArrayLike<number>, sampleRate: number, fallback: () => TransferPlayback): TransferPlayback {
  const url = URL.createObjectURL(monoWavBlob(samples, sampleRate));
  const el = new Audio(url);
  el.preload = 'auto';
  let stopped = false;
  let instead: TransferPlayback | null = null;
  let beats: Heartbeat[] = [];
  const done = new Promise<TransferPlayed>((resolve) => {
    const finish = async () => {
      el.onended = null;
      el.onerror = null;
      const gaps = await heartbeatGaps(beats);
      URL.revokeObjectURL(url);
      el.removeAttribute('src');
      resolve({ gaps: stopped ? 0 : gaps });
    };
    el.onended = () => void finish();
    el.onerror = () => void finish();
    el.onpause = () => {
      if (stopped) void finish();
    };
    el.play().then(
      () => {
        if (stopped) return;
        beats = [startHeartbeat(), startHeartbeat()].filter((b): b is Heartbeat => b !== null);
      },
      () => {
        // Refused (no gesture the engine counts, or no player for it): play it on the context.
        el.onended = null;
        el.onerror = null;
        el.onpause = null;
        URL.revokeObjectURL(url);
        if (stopped) {
          resolve({ gaps: 0 });
          return;
        }
        instead = fallback();
        void instead.done.then(resolve);
      },
    );
  });
  return {
    done,
    stop() {
      if (stopped) return;
      stopped = true;
      if (instead) instead.stop();
      else el.pause();
    },
  };
}

export type { Playback };
