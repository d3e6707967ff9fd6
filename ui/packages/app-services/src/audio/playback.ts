// What a transfer's playback answers, wherever it plays: the window's native stream or the
// served page's own audio context.

export interface TransferPlayed {
  /** Gaps the output may have had while the sound played (0: it played without one). */
  gaps: number;
}

export interface TransferPlayback {
  /** Resolves when the sound ended or was stopped, with the gaps seen; rejects when it could not start. */
  done: Promise<TransferPlayed>;
  stop(): void;
}
