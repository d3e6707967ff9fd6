// The platform pieces capture needs, in one place so tests can stand in for them.
import { detectTransport } from '@kestrine/native';

export interface CaptureEnv {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  enumerateDevices(): Promise<MediaDeviceInfo[]>;
  createContext(sampleRate?: number): AudioContext;
  /**
   * True where the engine captures at its own context rate and converts a track asked for
   * another (WebKitGTK's window): a lossless take then asks for no rate of its own.
   */
  capturesAtContextRate?(): boolean;
  /**
   * How long the capture graph leaves its input unread once, early in a take, so the
   * engine's queue of captured samples fills (0 or absent: never). See `INPUT_HEAD_START_MS`.
   */
  inputHeadStartMs?(): number;
  /**
   * True where the engine reads each channel of a capture from a queue of its own, so they
   * can slip apart by whole render quanta (WebKitGTK's window): a mono take then keeps both
   * and lines them up before it mixes them.
   */
  readsChannelsApart?(): boolean;
  createWorkletNode(ctx: AudioContext, name: string, options: AudioWorkletNodeOptions): AudioWorkletNode;
  requestFrame(callback: () => void): number;
  cancelFrame(id: number): void;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

/**
 * WebKitGTK's window hands the graph silence whenever its queue of captured samples has run
 * dry, and keeps the late samples for the next reads: on a busy machine each late wake-up of
 * its capture threads becomes a run of silence inside the take, while nothing is lost. A
 * source the graph leaves unread for a moment while the input runs fills that queue, and the
 * capture may then run that much late before a read finds it empty. The cost: the level
 * meter runs as far behind and stands still for that moment, and a stop waits as long for
 * the sound up to the press. Can go when WebKitGTK's capture (2.50 here) keeps its queue
 * ahead of the graph's reads on a busy machine: the window's take-load test then finds no
 * silence inside takes with a head start of 0.
 */
export const INPUT_HEAD_START_MS = 500;
/** When the head start is taken after the capture starts: once even a loaded machine's input runs, well inside a take's lead-in. */
export const INPUT_HEAD_START_AT_MS = 2500;

function media(): MediaDevices {
  const devices = globalThis.navigator?.mediaDevices;
  if (!devices) throw Object.assign(new Error('This window has no microphone access.'), { name: 'NotFoundError' });
  return devices;
}

export const browserCaptureEnv: CaptureEnv = {
  getUserMedia: (constraints) => media().getUserMedia(constraints),
  enumerateDevices: async () => (globalThis.navigator?.mediaDevices ? media().enumerateDevices() : []),
  createContext: (sampleRate) => (sampleRate ? new AudioContext({ sampleRate }) : new AudioContext()),
  capturesAtContextRate: () => detectTransport()?.kind === 'webkit',
  inputHeadStartMs: () => (detectTransport()?.kind === 'webkit' ? INPUT_HEAD_START_MS : 0),
  readsChannelsApart: () => detectTransport()?.kind === 'webkit',
  createWorkletNode: (ctx, name, options) => new AudioWorkletNode(ctx, name, options),
  requestFrame: (cb) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : (setTimeout(cb, 16) as unknown as number)),
  cancelFrame: (id) => (typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(id) : clearTimeout(id)),
  setTimeout: (cb, ms) => setTimeout(cb, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
};

/** Asks a context to run; true only when it then runs. */
export async function contextRuns(ctx: BaseAudioContext): Promise<boolean> {
  if (ctx.state === 'running') return true;
  if (ctx.state === 'closed') return false;
  try {
    await (ctx as AudioContext).resume();
  } catch {
    return false;
  }
  return (ctx.state as string) === 'running';
}

/** Voice processing off, and the device as an exact choice when one is given. */
export function rawAudioConstraints(deviceId: string | null | undefined, extra: MediaTrackConstraints = {}): MediaTrackConstraints {
  const audio: MediaTrackConstraints = { ...extra, echoCancellation: false, noiseSuppression: false, autoGainControl: false };
  if (deviceId) audio.deviceId = { exact: deviceId };
  return audio;
}

/** A track that still reports processing on is asked to switch each part off; failures don't matter. */
export async function switchOffProcessing(track: MediaStreamTrack | undefined): Promise<void> {
  if (!track) return;
  const s = (track.getSettings?.() ?? {}) as MediaTrackSettings;
  if (!s.echoCancellation && !s.noiseSuppression && !s.autoGainControl) return;
  try {
    await track.applyConstraints({
      ...(track.getConstraints?.() ?? {}),
      echoCancellation: { exact: false },
      noiseSuppression: { exact: false },
      autoGainControl: { exact: false },
    });
  } catch {
    // The take still records; it may just be processed.
  }
}

/** Disconnects the nodes, stops the tracks and closes the context; each part may already be gone. */
export function releaseCaptureGraph(nodes: readonly AudioNode[], stream: MediaStream | null, ctx: BaseAudioContext | null): void {
  for (const node of nodes) {
    try {
      node.disconnect();
    } catch {
      // Already disconnected.
    }
  }
  for (const track of stream?.getTracks() ?? []) {
    try {
      track.stop();
    } catch {
      // Already ended.
    }
  }
  if (ctx && ctx.state !== 'closed') void (ctx as AudioContext).close().catch(() => {});
}

export const INPUT_DIDNT_START = "The audio input didn't start. Tap Record again.";
