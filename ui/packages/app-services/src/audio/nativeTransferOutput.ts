// In the window, transfers play on the native side's own stream on the sound server, which
// holds seconds of sound ahead and reports when it ran dry: that report, not a watch in the
// page, says whether the device heard the whole transfer. A send plays the render the native
// side kept (its reply named a token), so the samples do not travel back; a restore sends its
// WAV. Where no sound server answers, a send fails and says so: the window has no other output
// whose gaps it could tell.
import { currentTransport, InvokeError, replyHeaders, transferOutput, TRANSFER_TOKEN_HEADER, type TransferOutputStatus } from '@kestrine/native';
import type { TransferPlayback, TransferPlayed } from './playback';

/** How often the page asks the stream where it is (ms). */
export const STATUS_POLL_MS = 200;

/** Whether transfers go to the native stream: in the window. */
export function nativeOutputUsable(): boolean {
  return currentTransport()?.kind === 'webkit';
}

export interface NativeOutcome {
  /** Played to its end (false: stopped). */
  ended: boolean;
  /** Times the output ran dry before the end; a stream that failed counts as one at least. */
  gaps: number;
}

export interface NativeTransfer {
  /** The outcome, or null when the stream could not start. */
  done: Promise<NativeOutcome | null>;
  stop(): void;
  pause(paused: boolean): void;
  /** Seconds played and the whole, once the stream runs. */
  position(): { at: number; total: number } | null;
}

type Start = () => Promise<{ id: number; duration: number }>;

/** Runs one stream from `start` (tried in order while a kept render is gone) to its end; `failed` tells why it could not start. */
function runStream(starts: Start[], wait: (ms: number) => Promise<void>, failed: (error: unknown) => void = () => {}): NativeTransfer {
  let id: number | null = null;
  let stopped = false;
  let last: { at: number; total: number } | null = null;
  const begin = async (): Promise<{ id: number; duration: number } | null> => {
    for (const [i, start] of starts.entries()) {
      try {
        return await start();
      } catch (error) {
        const code = error instanceof InvokeError ? error.code : null;
        if (code === 'unknown-token' && i + 1 < starts.length) continue;
        failed(error);
        return null;
      }
    }
    return null;
  };
  const done = (async (): Promise<NativeOutcome | null> => {
    const started = await begin();
    if (!started) return stopped ? { ended: false, gaps: 0 } : null;
    id = started.id;
    last = { at: 0, total: started.duration };
    if (stopped) void transferOutput.stop(id).catch(() => {});
    for (;;) {
      await wait(STATUS_POLL_MS);
      let s: TransferOutputStatus;
      try {
        s = await transferOutput.status(id);
      } catch {
        // Another transfer took the stream.
        return { ended: false, gaps: 0 };
      }
      last = { at: s.position, total: s.duration };
      if (s.state === 'ended') return { ended: true, gaps: s.underflows };
      if (s.state === 'stopped') return { ended: false, gaps: 0 };
      if (s.state === 'failed') return { ended: true, gaps: Math.max(1, s.underflows) };
    }
  })();
  return {
    done,
    stop() {
      if (stopped) return;
      stopped = true;
      if (id !== null) void transferOutput.stop(id).catch(() => {});
    },
    pause(paused) {
      if (id !== null && !stopped) void transferOutput.pause(id, paused).catch(() => {});
    },
    position: () => last,
  };
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The token of the render these samples came from, when they are the whole of its reply. */
function renderToken(samples: ArrayLike<number>): string | undefined {
  if (!(samples instanceof Float32Array) || samples.byteOffset !== 0 || samples.byteLength !== samples.buffer.byteLength) return undefined;
  return replyHeaders(samples.buffer)?.[TRANSFER_TOKEN_HEADER];
}

/** Plays a two-channel WAV recording's sound on the native stream. */
export function playWavNatively(wav: Uint8Array, wait: (ms: number) => Promise<void> = sleep): NativeTransfer {
  return runStream([() => transferOutput.playWav(wav)], wait);
}

/**
 * Plays transfer samples on the native stream: the kept render when these are its samples,
 * else (or once it is no longer kept) the samples themselves. Where the stream cannot start
 * (no sound server), `done` rejects with the reason.
 */
export function playPcmNatively(samples: ArrayLike<number>, sampleRate: number, wait: (ms: number) => Promise<void> = sleep): TransferPlayback {
  const token = renderToken(samples);
  const starts: Start[] = [];
  if (token) starts.push(() => transferOutput.playRendered(token));
  starts.push(() => transferOutput.playSamples(samples instanceof Float32Array ? samples : Float32Array.from(samples), sampleRate));
  let cause: unknown = null;
  const stream = runStream(starts, wait, (error) => {
    cause = error;
  });
  const done = stream.done.then((outcome): TransferPlayed => {
    if (outcome) return { gaps: outcome.ended ? outcome.gaps : 0 };
    throw cause instanceof Error ? cause : new Error(`the transfers' output did not start: ${String(cause)}`);
  });
  return { done, stop: () => stream.stop() };
}
