// In the window, transfers play on the native side's own stream on the sound server, which
// holds seconds of sound ahead and reports when it ran dry: that report, not a watch in the
// page, says whether the device heard the whole transfer. A send plays the render the native
// side kept (its reply named a token), so the samples do not travel back; a restore sends its
// WAV. Where no sound server answers, the transfer fails and says so: the window has no other
// output whose gaps it could tell.
import { currentTransport, InvokeError, replyHeaders, transferOutput, TRANSFER_TOKEN_HEADER, type TransferOutputStatus } from '@kestrine/native';
import { TransferStartError, type TransferOutcome, type TransferPlayback, type TransferPosition, type TransferSound } from './playback';

/** How often the page asks the stream where it is (ms). */
export const STATUS_POLL_MS = 200;

/** Whether transfers go to the native stream: in the window. */
export function nativeOutputUsable(): boolean {
  return currentTransport()?.kind === 'webkit';
}

type Start = () => Promise<{ id: number; duration: number }>;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The token of the render these samples came from, when they are the whole of its reply. */
function renderToken(samples: ArrayLike<number>): string | undefined {
  if (!(samples instanceof Float32Array) || samples.byteOffset !== 0 || samples.byteLength !== samples.buffer.byteLength) return undefined;
  return replyHeaders(samples.buffer)?.[TRANSFER_TOKEN_HEADER];
}

/** The ways to start a sound on the stream, tried in order while a kept render is gone. */
function startsFor(sound: TransferSound): Start[] {
  if ('wav' in sound) return [() => transferOutput.playWav(sound.wav)];
  const { samples, sampleRate } = sound;
  const token = renderToken(samples);
  const starts: Start[] = [];
  if (token) starts.push(() => transferOutput.playRendered(token));
  starts.push(() => transferOutput.playSamples(samples instanceof Float32Array ? samples : Float32Array.from(samples), sampleRate));
  return starts;
}

/**
 * Plays a transfer's sound on the native stream: a send's kept render when these are its
 * samples, else (or once it is no longer kept) the samples themselves; a restore's WAV. Where
 * the stream cannot start (no sound server), `done` rejects with the reason.
 */
export function playNatively(sound: TransferSound, wait: (ms: number) => Promise<void> = sleep): TransferPlayback {
  const starts = startsFor(sound);
  let id: number | null = null;
  let stopped = false;
  let last: TransferPosition | null = null;
  const begin = async (): Promise<{ id: number; duration: number } | null> => {
    for (const [i, start] of starts.entries()) {
      try {
        return await start();
      } catch (error) {
        const code = error instanceof InvokeError ? error.code : null;
        if (code === 'unknown-token' && i + 1 < starts.length) continue;
        // Stopped meanwhile: nothing was asked to play any more.
        if (stopped) return null;
        throw error instanceof Error ? error : new TransferStartError(error);
      }
    }
    return null;
  };
  const done = (async (): Promise<TransferOutcome> => {
    const started = await begin();
    if (!started) return { ended: false, interrupted: false };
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
        return { ended: false, interrupted: false };
      }
      last = { at: Math.min(s.position, s.duration), total: s.duration };
      if (s.state === 'ended') return { ended: true, interrupted: s.underflows > 0 };
      if (s.state === 'stopped') return { ended: false, interrupted: false };
      // The sound server went away part way: the device heard a gap at least.
      if (s.state === 'failed') return { ended: true, interrupted: true };
    }
  })();
  return {
    done,
    stop() {
      if (stopped) return;
      stopped = true;
      if (id !== null) void transferOutput.stop(id).catch(() => {});
    },
    position: () => last,
  };
}
