// The page's one preview at a time: Listen, slice auditions and the sampling run each stop
// what played before.
import { masterGain, playPcm, type Playback } from '@kestrine/app-services';

let current: Playback | null = null;

export function stopPagePlayback(): void {
  const playing = current;
  current = null;
  try {
    playing?.stop();
  } catch {
    // Already ended.
  }
}

/** Plays after stopping the earlier playback; previews go through the master volume. */
export function playOnPage(samples: Float32Array, sampleRate: number, { preview = true } = {}): Playback {
  stopPagePlayback();
  const playback = playPcm(samples, sampleRate, preview ? masterGain() : undefined);
  current = playback;
  void playback.done.finally(() => {
    if (current === playback) current = null;
  });
  return playback;
}
