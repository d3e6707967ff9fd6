// The "/recycle-bin" page: opens the shared library, then shows the bin.
import { useEffect, useState } from 'react';
import { Center, Loader } from '@mantine/core';
import { openLibrary, type LibraryClient } from '@kestrine/library';
import { ErrorPanel, logFailure } from '@kestrine/ui';
import { registerBinStores } from './binStartup';
import { LibraryProvider } from './LibraryProvider';
import { RecycleBinBody } from './RecycleBinBody';
import { recycleBinTexts as T } from './recycleBinTexts';

type PageState = { status: 'opening' } | { status: 'open'; client: LibraryClient } | { status: 'failed'; message: string };

export default function RecycleBin() {
  const [page, setPage] = useState<PageState>({ status: 'opening' });

  useEffect(() => {
    let here = true;
    registerBinStores();
    openLibrary().then(
      (client) => {
        if (here) setPage({ status: 'open', client });
      },
      (err: unknown) => {
        if (!here) return;
        logFailure(T.openAction, err);
        setPage({ status: 'failed', message: err instanceof Error ? err.message : String(err) });
      },
    );
    return () => {
      here = false;
    };
  }, []);

  if (page.status === 'opening') {
    return (
      <Center mih={160}>
        <Loader size="sm" role="status" aria-label={T.opening} data-testid="recycle-bin-opening" />
      </Center>
    );
  }
  if (page.status === 'failed') {
    return <ErrorPanel title={T.openFailedTitle} body={T.openFailedBody + page.message} />;
  }
  return (
    <LibraryProvider backend={page.client}>
      <div className="fnw-RecycleBinPage" style={{ padding: 'var(--mantine-spacing-md)' }}>
        <RecycleBinBody />
      </div>
    </LibraryProvider>
  );
}
