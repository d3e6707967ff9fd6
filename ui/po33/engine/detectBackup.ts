// Is an audio file a PO-33 backup, a PO-32 transfer, or neither? Each device page asks
// before handing a file to the other one. Never fails: null or false instead.
import { decodePo32Transfer, type Po32TransferContents } from '@kestrine/app-services';
import { decodeAudioFile } from '@kestrine/dsp';
import { decodeBackupWav, readFileBytes, wavChannelCount, type DecodedBackup } from './engine';

/** The parts of a PO-32 decode that say whether it carried anything. */
export type Po32DecodeResult = Po32TransferContents;

export interface DetectDeps {
  decodePo33?: (bytes: Uint8Array) => Promise<DecodedBackup>;
  decodePo32?: (file: Blob & { name?: string }) => Promise<Po32DecodeResult>;
}

/** The file's audio averaged to one channel and read as a PO-32 transfer by the PO-32 client. */
async function decodePo32File(file: Blob & { name?: string }): Promise<Po32DecodeResult> {
  const bytes = await readFileBytes(file);
  const { asset } = await decodeAudioFile(bytes, { name: file.name ?? null, mime: file.type || null });
  const mono = new Float32Array(asset.frameCount);
  for (const channel of asset.channels) for (let i = 0; i < mono.length; i++) mono[i] += channel[i];
  const n = asset.channels.length;
  for (let i = 0; i < mono.length; i++) mono[i] /= n;
  return decodePo32Transfer(mono, asset.sampleRate);
}

export function po32HasData(decoded: Po32DecodeResult): boolean {
  return (decoded.patches?.length ?? 0) > 0 || (decoded.patterns?.length ?? 0) > 0
    || (decoded.state !== null && decoded.state !== undefined);
}

export async function detectPo33(bytes: Uint8Array, deps: DetectDeps = {}): Promise<DecodedBackup | null> {
  if (wavChannelCount(bytes) !== 2) return null;
  try {
    return await (deps.decodePo33 ?? decodeBackupWav)(bytes);
  } catch {
    return null;
  }
}

export async function detectPo32(file: Blob & { name?: string }, deps: DetectDeps = {}): Promise<boolean> {
  try {
    return po32HasData(await (deps.decodePo32 ?? decodePo32File)(file));
  } catch {
    return false;
  }
}
