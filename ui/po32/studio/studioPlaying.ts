// The Studio's playback as the screens reach it: play and stop, previews, held solos and
// mutes, the beat audition and the bounce.
import { describeFailure, failureTexts } from '@kestrine/app-services';
import type { AuditionBeat } from './studioPlayback';
import type { PatternLike } from './hits';
import { StudioDocument } from './studioDocument';

export abstract class StudioPlaying<B = unknown> extends StudioDocument<B> {
  holdSolo(index: number, on: boolean): void {
    this.playback.holdSolo(index, on);
  }
  holdLaneMute(lane: number, on: boolean): void {
    this.playback.holdLaneMute(lane, on);
  }
  togglePlay(): Promise<void> {
    return this.playback.togglePlay();
  }
  playPatternOnly(): Promise<void> {
    return this.playback.playPatternOnly();
  }
  stopPattern(): void {
    this.playback.stop();
  }
  previewCurrent(): Promise<void> {
    return this.playback.previewCurrent();
  }
  previewVoice(index: number, accent = false): Promise<void> {
    return this.playback.previewVoice(index, accent);
  }
  setLoopPreview(on: boolean): void {
    this.playback.setLoopPreview(on);
  }
  auditionBeat(beat: AuditionBeat | null, shown: readonly PatternLike[] = []): void {
    this.playback.auditionBeat(beat, shown);
  }

  /** Bounces the chain (else the current pattern twice) and saves "po32-bounce.wav". */
  async bounce(): Promise<void> {
    const end = this.beginBusy();
    try {
      const samples = await this.playback.bounce();
      const path = await this.deps.saveWav(samples, 'po32-bounce.wav');
      if (path === 'cancelled') this.deps.hideNotice('studio-save');
      else this.deps.statusToast('studio-save', this.deps.savedReceipt(path, 'po32-bounce.wav'), 'done', 10000);
    } catch (error) {
      this.deps.statusToast('studio-save', describeFailure('Bounce', error, failureTexts.saveWav), 'failed');
    } finally {
      end();
    }
  }
}
