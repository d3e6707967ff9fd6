// A plain PCM WAV file read into mono by a worker: a long file's read, conversion and mix
// never touch the page's thread, and no audio context decodes it.
import type { MonoPcm } from './pcmWav';
import type { PcmWavReply, PcmWavRequest } from './pcmWavWorker';

/** The samples, and soon after their bytes as a Blob (null when the worker could not make one). */
export interface MonoPcmOffPage extends MonoPcm {
  bytes: Promise<Blob | null>;
}

interface Call {
  mono: (mono: MonoPcmOffPage | null) => void;
  bytes?: (bytes: Blob | null) => void;
}

let worker: Worker | null = null;
let noWorker = typeof Worker === 'undefined';
let ids = 0;
const waiting = new Map<number, Call>();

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
    const call = waiting.get(data.id);
    if (!call) return;
    if ('bytes' in data) {
      waiting.delete(data.id);
      call.bytes?.(data.bytes);
      return;
    }
    if (!data.mono) {
      waiting.delete(data.id);
      call.mono(null);
      return;
    }
    const bytes = new Promise<Blob | null>((resolve) => {
      call.bytes = resolve;
    });
    call.mono({ ...data.mono, bytes });
  };
  // Only a worker that never started reports here: its files go to the page's decoder.
  w.onerror = (event) => {
    event.preventDefault();
    noWorker = true;
    worker = null;
    w.terminate();
    for (const call of waiting.values()) {
      if (call.bytes) call.bytes(null);
      else call.mono(null);
    }
    waiting.clear();
  };
  return w;
}

/** The file mixed to mono when it is a plain 16- or 24-bit PCM WAV and a worker runs here; else null. */
export function readPcmWavOffPage(file: Blob): Promise<MonoPcmOffPage | null> {
  const w = pcmWorker();
  if (!w) return Promise.resolve(null);
  const id = ++ids;
  return new Promise((resolve) => {
    waiting.set(id, { mono: resolve });
    w.postMessage({ id, file } satisfies PcmWavRequest);
  });
}
