// Reads a plain PCM WAV file into mono off the page's thread (see pcmWav.ts).
import { readPcmWavFileMono, type MonoPcm } from './pcmWav';

export interface PcmWavRequest {
  id: number;
  file: Blob;
}

export type PcmWavReply =
  /** Null when the file is not a plain PCM WAV or could not be read: the page decodes it. */
  | { id: number; mono: MonoPcm | null }
  /** Sent after the samples: their bytes as a Blob (null if it could not be made). */
  | { id: number; bytes: Blob | null };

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
  // The samples go back at once; the Blob the page can send on as a request body without
  // copying them on its own thread is made from a copy after that.
  const copy = mono?.samples.slice() ?? null;
  scope.postMessage({ id, mono }, mono ? [mono.samples.buffer as ArrayBuffer] : []);
  if (!copy) return;
  let bytes: Blob | null = null;
  try {
    bytes = new Blob([copy]);
  } catch {
    // The page sends the samples themselves.
  }
  scope.postMessage({ id, bytes });
};
