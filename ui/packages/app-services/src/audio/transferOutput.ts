// Transfer audio for a device wants every sample, not a short latency. In the window it plays
// on the native side's stream (see nativeTransferOutput.ts). The served page plays it on an
// audio context of its own with a large output buffer (pads and previews keep the shared
// low-latency context), so a late wake-up of the audio thread does not become a gap. Where a
// gap still happens the page must know, since the device hears it and an exported file does
// not: the engine's underrun count where it keeps one, and a watch on the render clock, which
// sees the audio thread fall behind the wall clock by more than the sound server may hold.
// The watch is a workaround: it can go once the engine's own count takes in a stall of what
// feeds the sound server (Chromium's counts only the render quanta it missed itself).
import { OUTPUT_WATCH_NAME, type OutputWatchReport } from './outputWatch';
import outputWatchUrl from './outputWatch.worklet?worker&url';
import { addWorkletOnce } from '@kestrine/dsp';
import { pcmBuffer } from './audio';
import { POCKET_OPERATOR_RATE } from './rate';
import { nativeOutputUsable, playPcmNatively } from './nativeTransferOutput';
import type { TransferPlayback, TransferPlayed } from './playback';

/** What a render stall may take out of the output's buffer (ms) before it counts as a gap, at the least. */
export const STALL_FLOOR_MS = 40;
/**
 * How late (ms) a render burst may come beyond the one-burst swing before the sound server may
 * have run dry. Measured in headless Chromium on PulseAudio with every core busy: whole sends
 * came at most 377 ms late (bursts of 186 ms), and a stop of the audio process that played a
 * 14 ms gap left the clock 465 ms late.
 */
export const BURST_LATE_MS = 80;
/** The transfers' context's output buffer asked for (s): Chromium then holds about 0.8 s ahead. */
export const TRANSFER_LATENCY_S = 0.2;

/**
 * The engine's underrun count where it keeps one: Chromium's playbackStats, which other engines
 * lack. Read as optional while a browser that may open the served page has none.
 */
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
    // Kept: an engine that refuses a numeric hint still plays the transfer, on its default buffer.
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

/**
 * Plays transfer samples once at full scale on the transfers' output, watching for gaps: the
 * window's native stream, the served page's own context.
 */
export function playTransferPcm(samples: ArrayLike<number>, sampleRate: number = POCKET_OPERATOR_RATE): TransferPlayback {
  if (nativeOutputUsable()) return playPcmNatively(samples, sampleRate);
  return playOnContext(transferAudioContext(), samples, sampleRate);
}

/**
 * Ends a send's watch. Its processor stops, and the port is closed: a port with a listener stays
 * alive with everything its listener reaches (the send's source node and samples), send after send.
 */
function endWatch(node: AudioWorkletNode): void {
  node.port.onmessage = null;
  node.port.postMessage('report');
  node.port.close();
  node.disconnect();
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
      endWatch(node);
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
    // Stopped before it started, or the engine refused to start it: nothing plays.
    const abandon = () => {
      source.disconnect();
      if (watch) endWatch(watch);
      watch = null;
      ended();
    };
    if (stopped) {
      abandon();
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
      abandon();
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
