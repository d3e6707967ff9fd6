// Add to Library: the item's transfer WAV from the service, decoded into a 16-sound kit.
import type { NetworkClient, NetworkItem, FetchLike } from '@kestrine/network';
import type { DecodedTransfer } from '../client';
import type { LibraryItem } from '../library/libraryRecords';
import { kitFromTransfer } from './po32Services';

export interface AddDeps {
  client: Pick<NetworkClient, 'downloadUrl'>;
  fetchImpl: FetchLike;
  decodeToMono: (file: Blob) => Promise<{ samples: Float32Array; sampleRate: number }>;
  decodeTransfer: (samples: Float32Array, sampleRate: number) => Promise<DecodedTransfer>;
  save: (name: string, type: LibraryItem['type'], data: unknown) => Promise<LibraryItem>;
}

/** Downloads without the sign-in token, decodes and saves; answers the count of recovered sounds. */
export async function addFromNetwork(item: NetworkItem, deps: AddDeps): Promise<number> {
  const response = await deps.fetchImpl(deps.client.downloadUrl(item.id), { method: 'GET' });
  if (!response.ok) throw new Error(`download failed (${response.status})`);
  const type = response.headers.get('content-type')?.split(';')[0]?.trim() || 'audio/wav';
  const file = new File([await response.arrayBuffer()], `${item.slug}.wav`, { type });
  const { samples, sampleRate } = await deps.decodeToMono(file);
  const kit = kitFromTransfer(await deps.decodeTransfer(samples, sampleRate));
  await deps.save(item.title, 'kit', { instruments: kit.instruments });
  return kit.recovered;
}
