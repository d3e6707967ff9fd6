// Whether a prompt that was granted at a success may come into view now: not while the
// budget is busy (a recording, playback, a send, an open dialog, or the settle time after
// them) and not while transfer audio plays into the device.
import { useSyncExternalStore } from 'react';
import { promptBudget } from './instance';
import { subscribeTransferAudio, transferAudioPlaying } from './transferAudio';

export function promptsMayAppear(): boolean {
  return !promptBudget.isBusy() && !transferAudioPlaying();
}

export function subscribePromptsMayAppear(listener: () => void): () => void {
  const offBusy = promptBudget.onBusyChange(() => listener());
  const offAudio = subscribeTransferAudio(listener);
  return () => {
    offBusy();
    offAudio();
  };
}

export function usePromptsMayAppear(): boolean {
  return useSyncExternalStore(subscribePromptsMayAppear, promptsMayAppear);
}
