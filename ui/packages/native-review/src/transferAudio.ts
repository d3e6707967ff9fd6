// Whether transfer audio is playing: a prompt that opens during a transfer waits for it.
import { Listeners } from '@kestrine/native';
import { useSyncExternalStore } from 'react';

let playing = false;
const listeners = new Listeners();

/** The Transfer page reports its player's state here. */
export function setTransferAudioPlaying(value: boolean): void {
  if (playing === value) return;
  playing = value;
  listeners.notify();
}

export function transferAudioPlaying(): boolean {
  return playing;
}

export function subscribeTransferAudio(listener: () => void): () => void {
  return listeners.add(listener);
}

export function useTransferAudioPlaying(): boolean {
  return useSyncExternalStore(subscribeTransferAudio, transferAudioPlaying);
}
