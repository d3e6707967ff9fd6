// The page's one transfer at a time, for the PO-32's sends and the PO-33's restore alike: a new
// one stops the one playing and silences the Studio once, then plays on the transfers' output.
// What plays is named by an id, so a screen can show and stop its own transfer.
import { Listeners } from '@kestrine/native';
import { setTransferAudioPlaying } from '@kestrine/native-review';
import { stopStudioPlayback } from '../handOvers';
import { playTransfer } from './transferOutput';
import type { TransferPlayback, TransferSound } from './playback';

export interface TransferPlayer {
  /** The id of the transfer playing, or null. */
  readonly current: string | null;
  /** Plays `sound` as `id`; its `done` rejects when it could not start. */
  play(id: string, sound: TransferSound): TransferPlayback;
  /** Stops the transfer playing; answers whether one was. */
  stop(): boolean;
  /** Called with the id playing (or null) whenever it changes. */
  subscribe(listener: (current: string | null) => void): () => void;
}

export function createTransferPlayer(silenceOthers: () => void = stopStudioPlayback, output: (sound: TransferSound) => TransferPlayback = playTransfer): TransferPlayer {
  let current: { id: string; playback: TransferPlayback } | null = null;
  const listeners = new Listeners<[string | null]>();
  const announce = (id: string | null) => {
    // Prompts wait while transfer audio plays into a device.
    setTransferAudioPlaying(id !== null);
    listeners.notify(id);
  };
  const player: TransferPlayer = {
    get current() {
      return current?.id ?? null;
    },
    play(id, sound) {
      const was = current;
      current = null;
      was?.playback.stop();
      silenceOthers();
      let playback: TransferPlayback;
      try {
        playback = output(sound);
      } catch (error) {
        if (was) announce(null);
        throw error;
      }
      const mine = { id, playback };
      current = mine;
      announce(id);
      const free = () => {
        if (current !== mine) return;
        current = null;
        announce(null);
      };
      playback.done.then(free, free);
      return playback;
    },
    stop() {
      const was = current;
      if (!was) return false;
      current = null;
      was.playback.stop();
      announce(null);
      return true;
    },
    subscribe: (listener) => listeners.add(listener),
  };
  return player;
}

/** The page's transfer player. */
export const transferPlayer: TransferPlayer = createTransferPlayer();
