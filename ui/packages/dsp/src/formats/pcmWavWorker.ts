// Reads a WAV file into mono off the page's thread (see pcmWav.ts).
import { peakOf } from '../processing/buffers';
import { readPcmWavFileMono, type MonoPcm } from './pcmWav';

export interface PcmWavRequest {
  id: number;
  file: Blob;
  /** Also answer with a Blob of the samples' bytes. */
  bytes: boolean;
}

export interface PcmWavReply {
  id: number;
  /** Null when the file is not a plain PCM WAV or could not be read: the page decodes it. */
  mono: MonoPcm | null;
  /** The samples' bytes as a Blob (null if it could not be made). */
  bytes: Blob | null;
  /** The samples' largest magnitude (null without samples). */
  peak: number | null;
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PcmWavRequest>) => void) | null;
  postMessage(message: PcmWavReply, transfer?: Transferable[]): void;
};

scope.onmessage = async ({ data: { id, file, bytes: wantBytes } }) => {
  let mono: MonoPcm | null = null;
  let bytes: Blob | null = null;
  let peak: number | null = null;
  try {
    mono = await readPcmWavFileMono(file);
    if (mono) peak = peakOf(mono.samples);
    // The page hands this on as a request body without copying the samples on its own thread.
    if (mono && wantBytes) bytes = new Blob([mono.samples as Float32Array<ArrayBuffer>]);
  } catch {
    // Unreadable here: the page's own decoder says why (without a Blob, the samples are sent).
  }
  scope.postMessage({ id, mono, bytes, peak }, mono ? [mono.samples.buffer as ArrayBuffer] : []);
};
