// The publish step: render the Library item's transfer audio, write it as a WAV and
// upload it with its description.
import { useCallback, useState } from 'react';
import { writeMonoWav16 } from '@kestrine/dsp';
import { networkSession, type SignInFlow } from '@kestrine/network';
import { describeFailure, failureTexts, usageEvent, usageFailure } from '@kestrine/app-services';
import type { LibraryItem } from '../library/libraryRecords';
import { networkTexts } from './networkTexts';
import { po32Client } from '../client';
import { renderLibraryItem, type Renderers } from '../transfer/librarySend';
import { publishFileName, publishRefusalText } from './publishing';

export type PublishStatus =
  | { kind: 'idle' } | { kind: 'publishing' } | { kind: 'done'; slug: string; held: boolean } | { kind: 'error'; message: string };

export interface PublishInput {
  item: LibraryItem;
  title: string;
  description: string;
  licenceId: string;
  genreIds: string[];
  tags: string[];
}

export interface PublishDeps {
  session: SignInFlow;
  render: (item: LibraryItem) => Promise<Float32Array>;
}

/** What a published item plays: its transfer audio exactly as a send renders it. */
export function publishedAudio(item: LibraryItem, r: Renderers = po32Client): Promise<Float32Array> {
  return renderLibraryItem(item, 1, r) ?? Promise.reject(new Error(networkTexts.onlyKits));
}

export async function publishItem(input: PublishInput, deps: PublishDeps): Promise<{ slug: string; held: boolean }> {
  await deps.session.ensureFreshToken();
  if (input.item.type !== 'kit' && input.item.type !== 'snapshot') throw new Error(networkTexts.onlyKits);
  const samples = await deps.render(input.item);
  if (samples.length === 0) throw new Error(networkTexts.renderedNothing);
  const bytes = writeMonoWav16(samples, 44_100);
  return deps.session.client.publish({
    bytes,
    filename: publishFileName(input.title, input.item.name),
    contentType: 'audio/wav',
    meta: {
      title: input.title.trim(), description: input.description.trim(), typeId: 'drum-kit', deviceId: 'po-32',
      licenceId: input.licenceId, genreIds: input.genreIds, tags: input.tags, sourceApp: 'kestrine',
    },
  });
}

export function usePublish(deps: PublishDeps = { session: networkSession, render: (item) => publishedAudio(item) }) {
  const [status, setStatus] = useState<PublishStatus>({ kind: 'idle' });
  const publish = useCallback(async (input: PublishInput) => {
    if (deps.session.getAuthState().status !== 'signed-in') {
      setStatus({ kind: 'error', message: networkTexts.signInToPublish });
      return;
    }
    setStatus({ kind: 'publishing' });
    usageEvent('fenwright_publish_start', { device: 'po-32', itemType: input.item.type });
    try {
      const result = await publishItem(input, deps);
      setStatus({ kind: 'done', ...result });
      usageEvent('fenwright_publish_success', { held: result.held });
    } catch (error) {
      const fallback = describeFailure('Publish', error, failureTexts.publish);
      const message = publishRefusalText(error) ?? fallback;
      setStatus({ kind: 'error', message });
      const status = (error as { name?: string; status?: number })?.name === 'FenwrightError' ? (error as { status: number }).status : null;
      usageFailure('fenwright_publish_fail', { status }, error);
    }
  }, [deps]);
  const reset = useCallback(() => setStatus({ kind: 'idle' }), []);
  return { status, publish, reset };
}
