// A WAV file read into mono by a worker (see `readableWav`): a long file's read, conversion
// and mix never touch the page's thread, and no audio context decodes it.
import type { MonoPcm } from './pcmWav';
import type { PcmWavReply, PcmWavRequest } from './pcmWavWorker';

/** The samples, and their bytes as a Blob when asked for (else, or when the worker could not make one, null). */
export interface MonoPcmOffPage extends MonoPcm {
  bytes: Blob | null;
  /** The samples' largest magnitude, worked out by the worker. */
  peak: number | null;
}

let worker: Worker | null = null;
let noWorker = typeof Worker === 'undefined';
let ids = 0;
const waiting = new Map<number, (mono: MonoPcmOffPage | null) => void>();

function pcmWorker(): Worker | null {
  if (noWorker) return null;
  if (worker) return worker;
  try {
    worker = new Worker(new URL('./pcmWavWorker.ts', import.meta.url), { type: 'module' });
  } catch {
    noWorker = true;
    return null;
  }
  const w = worker;
  w.onmessage = ({ data }: MessageEvent<PcmWavReply>) => {
    waiting.get(data.id)?.(data.mono && { ...data.mono, bytes: data.bytes, peak: data.peak });
    waiting.delete(data.id);
  };
  // Only a worker that never started reports here: its files go to the page's decoder.
  w.onerror = (event) => {
    event.preventDefault();
    noWorker = true;
    worker = null;
    w.terminate();
    for (const done of waiting.values()) done(null);
    waiting.clear();
  };
  return w;
}

/**
 * The file mixed to mono when it is a WAV the toolkit reads itself and a worker runs here;
 * else null. `bytes`: the worker also makes a Blob of the samples (a copy, so only when wanted).
 */
export function readPcmWavOffPage(file: Blob, options: { bytes?: boolean } = {}): Promise<MonoPcmOffPage | null> {
  const w = pcmWorker();
  if (!w) return Promise.resolve(null);
  const id = ++ids;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    w.postMessage({ id, file, bytes: options.bytes ?? false } satisfies PcmWavRequest);
  });
}
