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
import { addWorkletOnce, decodeAudioFile } from '@kestrine/dsp';
import { pcmBuffer } from './audio';
import { nativeOutputUsable, playNatively } from './nativeTransferOutput';
import { TransferStartError, type TransferOutcome, type TransferPlayback, type TransferPosition, type TransferSound } from './playback';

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
 * Plays a transfer's sound once at full scale on the transfers' output, watching for gaps: the
 * window's native stream, the served page's own context. `done` rejects when it could not start.
 */
export function playTransfer(sound: TransferSound): TransferPlayback {
  if (nativeOutputUsable()) return playNatively(sound);
  return playOnContext(transferAudioContext(), sound);
}

/**
 * Ends a transfer's watch. Its processor stops, and the port is closed: a port with a listener
 * stays alive with everything its listener reaches (the source node and samples), send after send.
 */
function endWatch(node: AudioWorkletNode): void {
  node.port.onmessage = null;
  node.port.postMessage('report');
  node.port.close();
  node.disconnect();
}

/** A recording's channels at its own rate: the source resamples as it plays, as a media element would. */
async function wavBuffer(wav: Uint8Array, ctx: AudioContext): Promise<AudioBuffer> {
  const { asset } = await decodeAudioFile(wav, { name: 'restore.wav', mime: 'audio/wav' });
  const buffer = ctx.createBuffer(asset.channels.length, asset.frameCount, asset.sampleRate);
  asset.channels.forEach((channel, i) => buffer.getChannelData(i).set(channel.subarray(0, asset.frameCount)));
  return buffer;
}

function soundBuffer(sound: TransferSound, ctx: AudioContext): Promise<AudioBuffer> {
  if ('wav' in sound) return wavBuffer(sound.wav, ctx);
  return Promise.resolve(pcmBuffer(sound.samples, sound.sampleRate, ctx));
}

/** Asks the watch for its gaps, once. */
function watchReport(node: AudioWorkletNode, ctx: AudioContext): Promise<OutputWatchReport | null> {
  return new Promise<OutputWatchReport | null>((resolve) => {
    const timer = setTimeout(() => resolve(null), 1000);
    node.port.onmessage = (event: MessageEvent<OutputWatchReport>) => {
      clearTimeout(timer);
      resolve(event.data);
    };
    node.port.postMessage({ allowanceMs: stallAllowanceMs(ctx) });
    node.port.postMessage('report');
  });
}

function playOnContext(ctx: AudioContext, sound: TransferSound): TransferPlayback {
  let stopped = false;
  let source: AudioBufferSourceNode | null = null;
  let startedAt: number | null = null;
  let total = 0;
  let watch: AudioWorkletNode | null = null;
  const run = async (): Promise<TransferOutcome> => {
    const buffer = await soundBuffer(sound, ctx);
    if (ctx.state !== 'running') {
      try {
        await ctx.resume();
      } catch {
        // Starting below still tells whether the context can play.
      }
    }
    if (stopped) return { ended: false, interrupted: false };
    if ((await addWatch(ctx)) && !stopped) {
      try {
        watch = new AudioWorkletNode(ctx, OUTPUT_WATCH_NAME, { numberOfInputs: 0, numberOfOutputs: 1, processorOptions: { allowanceMs: initialAllowanceMs(ctx) } });
        watch.connect(ctx.destination);
      } catch {
        watch = null;
      }
    }
    const node = ctx.createBufferSource();
    node.buffer = buffer;
    node.connect(ctx.destination);
    const ended = new Promise<void>((resolve) => {
      node.onended = () => resolve();
    });
    const before = underruns(ctx);
    try {
      if (stopped) throw new Error('stopped');
      node.start();
    } catch (error) {
      node.disconnect();
      if (stopped) return { ended: false, interrupted: false };
      throw error;
    }
    source = node;
    startedAt = ctx.currentTime;
    total = buffer.duration;
    // The output's own latency is known only once it runs: the watch then allows for it,
    // re-sent at 250 ms and 1 s. Kept: Web Audio fires no event when outputLatency changes, so
    // it is read again; the report at the end reads it once more.
    const watching = watch;
    if (watching) {
      const settle = () => {
        if (watch === watching) watching.port.postMessage({ allowanceMs: stallAllowanceMs(ctx) });
      };
      setTimeout(settle, 250);
      setTimeout(settle, 1000);
    }
    await ended;
    node.disconnect();
    // The end was rendered, not yet heard: what the output still holds plays out first.
    if (!stopped) await new Promise((r) => setTimeout(r, Math.min(2000, heldMs(ctx))));
    let gaps = 0;
    const after = underruns(ctx);
    if (before !== null && after !== null) gaps += Math.max(0, after - before);
    const seen = watching ? await watchReport(watching, ctx) : null;
    if (seen) gaps += seen.gaps;
    return { ended: !stopped, interrupted: !stopped && gaps > 0 };
  };
  const done = run().then(
    (outcome) => outcome,
    (error: unknown) => {
      if (stopped) return { ended: false, interrupted: false };
      throw error instanceof Error ? error : new TransferStartError(error);
    },
  ).finally(() => {
    const node = watch;
    watch = null;
    if (node) endWatch(node);
  });
  return {
    done,
    stop() {
      if (stopped) return;
      stopped = true;
      try {
        source?.stop();
      } catch {
        // Already ended.
      }
    },
    position(): TransferPosition | null {
      if (startedAt === null) return null;
      return { at: Math.max(0, Math.min(total, ctx.currentTime - startedAt)), total };
    },
  };
}
