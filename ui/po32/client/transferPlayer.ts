// One transfer at a time. Every stop raises the generation, so a render that finishes after
// the user pressed something else can tell it was overtaken and plays nothing. Transfers
// play on their own output, which also tells whether the sound had a gap.
import { Listeners } from '@kestrine/native';
import { playTransferPcm, type TransferPlayback, type TransferPlayed } from '@kestrine/app-services';
import { PO32_SAMPLE_RATE } from './po32Client';

/** Said instead of "played in full" when the output had a gap during the send. */
export const INTERRUPTED_TEXT = 'The sound was interrupted while sending, so the PO‑32 may have missed part of it. Send it again.';

export interface TransferPlayer {
  readonly current: string | null;
  readonly generation: number;
  /** Gaps the output may have had during the last send that played to its end (0: none). */
  readonly gaps: number;
  stop(): boolean;
  request(): number;
  send(id: string, samples: ArrayLike<number>, generation?: number): Promise<boolean>;
  /** Called with the id playing (or null) whenever it changes. */
  subscribe(listener: (current: string | null) => void): () => void;
}

export function createTransferPlayer(silenceOthers: () => void): TransferPlayer {
  let current: string | null = null;
  let generation = 0;
  let playback: TransferPlayback | null = null;
  let gaps = 0;
  const listeners = new Listeners<[string | null]>();

  const announce = (id: string | null) => {
    if (current === id) return;
    current = id;
    listeners.notify(id);
  };

  const player: TransferPlayer = {
    get current() {
      return current;
    },
    get generation() {
      return generation;
    },
    get gaps() {
      return gaps;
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
      let p: TransferPlayback;
      gaps = 0;
      try {
        p = playTransferPcm(samples, PO32_SAMPLE_RATE);
      } catch (error) {
        if (generation === mine) player.stop();
        throw error;
      }
      playback = p;
      announce(id);
      let played: TransferPlayed;
      try {
        played = await p.done;
      } catch (error) {
        // It could not start (in the window: no sound server). An overtaken send says nothing.
        if (generation !== mine) return false;
        player.stop();
        throw error;
      }
      if (generation !== mine) return false;
      gaps = played.gaps;
      playback = null;
      announce(null);
      return true;
    },
    subscribe(listener) {
      return listeners.add(listener);
    },
  };
  return player;
}
