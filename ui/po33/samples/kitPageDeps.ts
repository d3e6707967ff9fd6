// The page logic's real pieces: the kit store, the audio toolkit's decoder, the shell's
// notices and undo, the mono recorder and the streamed export.
import { MonoRecorder } from '@kestrine/capture';
import { AudioDecodeError, decodeAudioFile, decodeFailureText, downmixToMonoInPieces, readPcmWavOffPage, writeMonoWav16 } from '@kestrine/dsp';
import { describeFailure, dropUndoNotices, failureTexts, logFailure, notifications, savedReceipt, saveFileStream, showUndoNotice, statusToast, undoNoticeEntries } from '@kestrine/app-services';
import { offerResampled, offerSamplesBlob, readFileBytes, resampleMono, resampleWavFile } from '../engine';
import { kitStore } from './kitNative';
import type { KitPageDeps } from './kitPage';
import { exportKitForCorvel, kitExportLabel } from './kitZip';
import { copyAhead, offerSourcePeak, slotRenderer } from './slotRenderer';
import { OUTPUT_RATE, slotLength } from './slots';
import { MAX_SOUND_SECONDS } from './texts';

export function kitPageDeps(): KitPageDeps {
  // One renderer for the page and the export, so a source taken to 48 kHz once serves both.
  const render = slotRenderer(resampleMono);
  return {
    store: kitStore,
    async decode(file) {
      // A WAV as DAWs export it is read and mixed by a worker; anything else goes to the
      // decoder. Its frames go to the native resampler straight from the file while the
      // worker reads them: the slot's audio is ready about as soon as its samples. A WAV at
      // the output rate needs no resample.
      // The render worker copies the resampled samples as they arrive, for the slot's first render.
      const ahead = copyAhead();
      const started = await resampleWavFile(file, OUTPUT_RATE, MAX_SOUND_SECONDS, ahead?.port).catch(() => null);
      // No resample took the port: the worker's copy would wait on it until the next import.
      if (!started) ahead?.port.close();
      const pcm = await readPcmWavOffPage(file, { bytes: !started });
      if (pcm) {
        if (started && started.rate === pcm.sampleRate && started.frames === pcm.samples.length) {
          offerResampled(pcm.samples, pcm.sampleRate, OUTPUT_RATE, started.result);
          if (ahead) started.result.then(ahead.of, () => {});
        }
        if (pcm.bytes) offerSamplesBlob(pcm.samples, pcm.bytes);
        if (pcm.peak !== null) offerSourcePeak(pcm.samples, pcm.peak);
        return { samples: pcm.samples, sampleRate: pcm.sampleRate };
      }
      const bytes = await readFileBytes(file);
      const { asset } = await decodeAudioFile(bytes, { name: file.name, mime: file.type || null });
      const mono = await downmixToMonoInPieces(asset);
      return { samples: mono.channels[0], sampleRate: mono.sampleRate };
    },
    decodeFailureText: (error) => (error instanceof AudioDecodeError ? decodeFailureText(error) : null),
    render,
    length: slotLength,
    notify: (id, text, state, timeoutMs) => statusToast(id, text, state, timeoutMs),
    hideNotice: (id) => notifications.hide(id),
    undo: {
      show: (key, what, restore, text) => showUndoNotice(key, what, restore, text),
      keys: () => undoNoticeEntries().map((e) => e.key),
      drop: dropUndoNotices,
    },
    describeFailure,
    logFailure,
    createRecorder: () => new MonoRecorder(),
    exportKit: (slots) => exportKitForCorvel(slots, { open: saveFileStream, render, encodeWav: writeMonoWav16, logFailure }),
    exportFailureText: failureTexts.exportKit,
    receipt: (path, count) => savedReceipt(path, kitExportLabel(count)),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    // A frame callback runs just before the paint; the task it queues runs after it.
    afterPaint: (fn) => requestAnimationFrame(() => setTimeout(fn, 0)),
    now: () => performance.now(),
  };
}
