// One transfer at a time. Every stop raises the generation, so a render that finishes after
// the user pressed something else can tell it was overtaken and plays nothing.
import { playPcm, type Playback } from '@kestrine/app-services';
import { PO32_SAMPLE_RATE } from './po32Client';

export interface TransferPlayer {
  readonly current: string | null;
  readonly generation: number;
  stop(): boolean;
  request(): number;
  send(id: string, samples: ArrayLike<number>, generation?: number): Promise<boolean>;
  /** Called with the id playing (or null) whenever it changes. */
  subscribe(listener: (current: string | null) => void): () => void;
}

export function createTransferPlayer(silenceOthers: () => void): TransferPlayer {
  let current: string | null = null;
  let generation = 0;
  let playback: Playback | null = null;
  const listeners = new Set<(current: string | null) => void>();

  const announce = (id: string | null) => {
    if (current === id) return;
    current = id;
    for (const listener of listeners) listener(id);
  };

  const player: TransferPlayer = {
    get current() {
      return current;
    },
    get generation() {
      return generation;
    },
    stop() {
      generation++;
      const wasPlaying = current !== null || playback !== null;
      const p = playback;
      playback = null;
      p?.stop();
      announce(null);
      return wasPlaying;
    },
    request() {
      player.stop();
      silenceOthers();
      return generation;
    },
    async send(id, samples, wanted) {
      if (wanted !== undefined && wanted !== generation) return false;
      player.stop();
      silenceOthers();
      const mine = generation;
      let p: Playback;
      try {
        p = playPcm(samples, PO32_SAMPLE_RATE);
      } catch (error) {
        if (generation === mine) player.stop();
        throw error;
      }
      playback = p;
      announce(id);
      await p.done;
      if (generation !== mine) return false;
      playback = null;
      announce(null);
      return true;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  return player;
}
