// What a transfer plays and what its playback answers, wherever it plays: the window's native
// stream or the served page's own audio context.

/** A transfer's sound: mono samples at a rate, or a recording's WAV bytes as they are. */
export type TransferSound = { samples: ArrayLike<number>; sampleRate: number } | { wav: Uint8Array };

export interface TransferOutcome {
  /** Played to its end (false: stopped before it). */
  ended: boolean;
  /** The output had a gap the device would hear: what it took may be broken. */
  interrupted: boolean;
}

export interface TransferPosition {
  /** Seconds of the transfer the output has played. */
  at: number;
  /** Seconds of the whole transfer. */
  total: number;
}

export interface TransferPlayback {
  /** Resolves when the sound ended or was stopped; rejects, with the reason, when it could not start. */
  done: Promise<TransferOutcome>;
  stop(): void;
  /** Where the output is, once it plays; null before. */
  position(): TransferPosition | null;
}

/** Why a transfer could not start, when the output gave no reason of its own. */
export class TransferStartError extends Error {
  constructor(cause: unknown) {
    super(`the transfers' output did not start: ${cause instanceof Error ? cause.message : String(cause)}`);
    this.name = 'TransferStartError';
  }
}
