// The Studio's dependencies in the running application: the PO-32 client, the shared audio
// context and its master gain, the file and notice helpers.
import { isDesktopShell } from '@kestrine/native';
import { monoWavBlob } from '@kestrine/dsp';
import { po32Client, PO32_SAMPLE_RATE } from '../client';
import { ensureRunning, log, masterGain, notifications, pcmBuffer, playPcm, previewTiming, saveFile, saveTransferWav, savedReceipt, scheduleHit, sharedAudioContext, statusToast, transferPlayer, writtenName } from '@kestrine/app-services';
import { browserTimers, type Voice } from './sequencer';
import { limiterCurve } from './bounce';
import type { StudioAudio } from './studioPlayback';
import type { StudioDeps } from './studioController';
import { seedHouseKit } from '../library/libraryRecords';

let mixBus: GainNode | null = null;

/**
 * The sequencer's mix on its way to the master gain: its headroom gain, then a limiter with
 * no look-ahead (so no added latency) for what a late-scheduled hit may still push over.
 */
function sequencerBus(): GainNode {
  const master = masterGain();
  if (mixBus && mixBus.context === master.context) return mixBus;
  const ctx = master.context;
  mixBus = ctx.createGain();
  const halve = ctx.createGain();
  halve.gain.value = 0.5;
  const limiter = ctx.createWaveShaper();
  limiter.curve = limiterCurve();
  limiter.oversample = 'none';
  mixBus.connect(halve);
  halve.connect(limiter);
  limiter.connect(master);
  return mixBus;
}

export const webAudio: StudioAudio<AudioBuffer> = {
  now: () => sharedAudioContext().currentTime,
  resume: () => ensureRunning(),
  makeBuffer: (samples) => pcmBuffer(samples, PO32_SAMPLE_RATE),
  setMixGain(gain) {
    const g = sequencerBus().gain;
    if (g.value === gain) return;
    // A short glide: a step change of a sounding mix would click.
    const now = sharedAudioContext().currentTime;
    g.cancelScheduledValues(now);
    g.setTargetAtTime(gain, now, 0.01);
  },
  play(buffer, when, gain): Voice {
    const hit = scheduleHit(buffer, when, { gain, destination: sequencerBus() });
    return {
      when,
      fadeOut(from, to) {
        const g = hit.gain.gain;
        g.setValueAtTime(gain, from);
        g.linearRampToValueAtTime(0, to);
        hit.stop(to);
      },
      // Not through hit.stop, which hides failures the sequencer must see.
      stop: () => hit.source.stop(),
      disconnect() {
        hit.source.disconnect();
        hit.gain.disconnect();
      },
    };
  },
  preview: (hit, onStarted) => playPcm(hit.samples, PO32_SAMPLE_RATE, masterGain(), onStarted),
};

export function browserStudioDeps(): StudioDeps<AudioBuffer> {
  return {
    audio: webAudio,
    synthHit: (params, velocity) => po32Client.synthHit(params, velocity),
    timers: browserTimers,
    inDesktopShell: () => isDesktopShell(),
    previewTiming,
    renderKit: (instruments) => po32Client.renderKit(instruments),
    renderInstrument: (instrument, left, right, morph) => po32Client.renderInstrument(instrument, left, right, morph),
    renderPattern: (steps, n, tempo, swing, morph) => po32Client.renderPattern(steps, n, tempo, swing, morph),
    decodeTransfer: (samples, rate) => po32Client.decodeTransfer(samples, rate),
    transfers: transferPlayer,
    saveTransferWav,
    saveWav: (samples, fileName) => saveFile(monoWavBlob(samples, PO32_SAMPLE_RATE), fileName),
    savedReceipt: (path, label) => savedReceipt(path, writtenName(path, label)),
    statusToast,
    hideNotice: (id) => notifications.hide(id),
    log,
    now: () => Date.now(),
    random: () => Math.random(),
    // A failed seeding stays pending in the session and runs again at the next launch.
    seedHouseKit: () => seedHouseKit({ newUser: true, now: Date.now() }).then(
      () => {},
      (error) => {
        log('warn', `House Kit not added to the Library: ${error instanceof Error ? error.message : String(error)}`);
        throw error;
      },
    ),
  };
}
