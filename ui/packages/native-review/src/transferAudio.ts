// Whether transfer audio is playing: a prompt that opens during a transfer waits for it.
import { useSyncExternalStore } from 'react';

let playing = false;
const listeners = new Set<() => void>();

/** The Transfer page reports its player's state here. */
export function setTransferAudioPlaying(value: boolean): void {
  if (playing === value) return;
  playing = value;
  for (const l of [...listeners]) l();
}

export function transferAudioPlaying(): boolean {
  return playing;
}

export function subscribeTransferAudio(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useTransferAudioPlaying(): boolean {
  return useSyncExternalStore(subscribeTransferAudio, transferAudioPlaying);
}
