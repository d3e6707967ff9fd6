// The Studio's playback as the rest of the Studio meets it: the host playback reads the
// Studio's state through, and the bounce saved as a WAV file.
import { describeFailure, failureTexts } from '@kestrine/app-services';
import type { PlaybackHost, StudioPlayback } from './studioPlayback';
import type { StudioState } from './studioState';

/** What playback asks of the parts beside it: the pattern it shows, the transfer it stops. */
export type PlaybackLinks = Pick<PlaybackHost, 'followPattern' | 'transferActive' | 'stopTransfer'>;

/** Playback's view of the state, read at the time it asks. */
export function playbackHost(state: StudioState, links: PlaybackLinks): PlaybackHost {
  return {
    get doc() {
      return state.doc;
    },
    get patternNumber() {
      return state.patternNumber;
    },
    get morph() {
      return state.morph;
    },
    get velocity() {
      return state.velocity;
    },
    get selected() {
      return state.selected;
    },
    get muted() {
      return state.muted;
    },
    get soloed() {
      return state.soloed;
    },
    get busy() {
      return state.busy;
    },
    get status() {
      return state.status;
    },
    setStatus: (text, failed) => state.setStatus(text, failed),
    clearStatus: (text) => state.clearStatus(text),
    changed: () => state.changed(),
    followPattern: (n) => links.followPattern(n),
    transferActive: () => links.transferActive(),
    stopTransfer: () => links.stopTransfer(),
  };
}

export interface BounceDeps {
  saveWav(samples: Float32Array, fileName: string): Promise<string | null | 'cancelled'>;
  savedReceipt(path: string | null, label: string): string;
  statusToast(id: string, text: string, state?: 'done' | 'partial' | 'failed', timeoutMs?: number): void;
  hideNotice(id: string): void;
}

/** Bounces the chain (else the current pattern twice) and saves "po32-bounce.wav". */
export async function bounceToWav(playback: Pick<StudioPlayback<unknown>, 'bounce'>, beginBusy: () => () => void, deps: BounceDeps): Promise<void> {
  const end = beginBusy();
  try {
    const samples = await playback.bounce();
    const path = await deps.saveWav(samples, 'po32-bounce.wav');
    if (path === 'cancelled') deps.hideNotice('studio-save');
    else deps.statusToast('studio-save', deps.savedReceipt(path, 'po32-bounce.wav'), 'done', 10000);
  } catch (error) {
    deps.statusToast('studio-save', describeFailure('Bounce', error, failureTexts.saveWav), 'failed');
  } finally {
    end();
  }
}
