// Reads a plain PCM WAV file into mono off the page's thread (see pcmWav.ts).
import { readPcmWavFileMono, type MonoPcm } from './pcmWav';

export interface PcmWavRequest {
  id: number;
  file: Blob;
}

export interface PcmWavReply {
  id: number;
  /** Null when the file is not a plain PCM WAV or could not be read: the page decodes it. */
  mono: MonoPcm | null;
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PcmWavRequest>) => void) | null;
  postMessage(message: PcmWavReply, transfer?: Transferable[]): void;
};

scope.onmessage = async ({ data: { id, file } }) => {
  let mono: MonoPcm | null = null;
  try {
    mono = await readPcmWavFileMono(file);
  } catch {
    // Unreadable here: the page's own decoder says why.
  }
  scope.postMessage({ id, mono }, mono ? [mono.samples.buffer as ArrayBuffer] : []);
};
