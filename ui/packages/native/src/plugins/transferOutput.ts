// The window's output for transfers: a stream the native side plays on the sound server,
// from a render it kept (by the token its reply carried) or from a WAV the page sends.
import { invoke } from '../invoke';

/** The reply header of a render the native side kept for the output. */
export const TRANSFER_TOKEN_HEADER = 'transfer-output-token';

export type TransferOutputState = 'playing' | 'ended' | 'stopped' | 'failed';

export interface TransferOutputStatus {
  state: TransferOutputState;
  /** Seconds of the transfer the sound server has played. */
  position: number;
  duration: number;
  /** Times the output ran dry before the transfer's end. */
  underflows: number;
}

export interface TransferOutputStarted {
  id: number;
  duration: number;
}

const cmd = (name: string) => `plugin:transfer-output|${name}`;

export const transferOutput = {
  /** Plays a kept render; fails with code "unknown-token" once it is no longer kept, "no-sound-server" where none answers. */
  playRendered: (token: string) => invoke<TransferOutputStarted>(cmd('play'), { token }),
  /** Plays mono samples. */
  playSamples: (samples: Float32Array, sampleRate: number) =>
    invoke<TransferOutputStarted>(cmd('play'), new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength), { headers: { 'transfer-output-rate': String(sampleRate) } }),
  /** Plays a two-channel WAV recording's sound. */
  playWav: (wav: Uint8Array) => invoke<TransferOutputStarted>(cmd('play'), wav),
  stop: (id: number) => invoke<null>(cmd('stop'), { id }),
  status: (id: number) => invoke<TransferOutputStatus>(cmd('status'), { id }),
};
