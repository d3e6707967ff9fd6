// The Network page: the community catalogue of PO-32 kits, previews, Add to Library,
// sign-in and publishing.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import {
  Alert, Badge, Button, Card, Group, Loader, Select, SimpleGrid, Stack, Text, TextInput, Title,
} from '@mantine/core';
import { ActionRow } from '@kestrine/ui';
import { opener } from '@kestrine/native';
import {
  networkSession, serviceFetch, useDeepLinks, useNetworkAuth, type NetworkItem,
} from '@kestrine/network';
import { describeFailure, failureTexts, usageEvent } from '@kestrine/app-services';
import { addFromNetwork } from './addFromNetwork';
import { networkTexts as t } from './networkTexts';
import { decodeAudioFileToMono, decodeTransfer, usePo32Library } from './po32Services';
import { PublishDialog } from './PublishDialog';

type Sort = 'popular' | 'newest' | 'downloads';
const openUrl = (url: string) => opener.openUrl(url).catch(() => undefined);
const onEvent = (name: string, props?: Record<string, unknown>) => usageEvent(name, props);

export default function NetworkPage() {
  const session = networkSession;
  const client = session.client;
  const auth = useNetworkAuth(session, { openExternalUrl: openUrl, onEvent });
  useDeepLinks({ session, onEvent });
  const library = usePo32Library();
  const navigate = useNavigate();

  const [results, setResults] = useState<NetworkItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const counter = useRef(0);
  const [search, setSearch] = useState('');
  const searchRef = useRef<HTMLInputElement>(null);
  const [sort, setSort] = useState<Sort>('popular');
  const [code, setCode] = useState('');
  const [codeRefused, setCodeRefused] = useState(false);
  const [adding, setAdding] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ text: string; ok: boolean } | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const audio = useRef<{ el: HTMLAudioElement; url: string } | null>(null);
  const [publishOpen, setPublishOpen] = useState(false);

  const load = useCallback(async (query?: string, sortBy: Sort = sort) => {
    const mine = ++counter.current;
    setLoading(true);
    setLoadError(null);
    const q = (query ?? search).trim();
    try {
      const list = q
        ? (await client.search(q)).filter((i) => i.device_name === 'PO-32 Tonic')
        : await client.browse({ device: 'po-32', sort: sortBy, limit: 48 });
      if (counter.current === mine) setResults(list);
    } catch (error) {
      if (counter.current === mine) {
        setLoadError(typeof navigator !== 'undefined' && navigator.onLine === false
          ? t.offline
          : describeFailure('Browse Network', error, failureTexts.network));
      }
    } finally {
      if (counter.current === mine) setLoading(false);
    }
  }, [client, search, sort]);

  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => { void load(); }, []);

  const stopPreview = useCallback(() => {
    if (audio.current) {
      audio.current.el.pause();
      URL.revokeObjectURL(audio.current.url);
      audio.current = null;
    }
    setPlaying(null);
  }, []);
  useEffect(() => stopPreview, [stopPreview]);

  // The policy admits no media from the service: the preview comes through the HTTP
  // client into a blob: address.
  const preview = async (item: NetworkItem) => {
    if (playing === item.id) return stopPreview();
    stopPreview();
    setPlaying(item.id);
    try {
      const response = await serviceFetch(client.previewUrl(item.id), { method: 'GET' });
      if (!response.ok) throw new Error(`preview failed (${response.status})`);
      const url = URL.createObjectURL(await response.blob());
      const el = new Audio(url);
      audio.current = { el, url };
      const clear = () => setPlaying((p) => (p === item.id ? null : p));
      el.addEventListener('ended', clear);
      el.addEventListener('error', clear);
      await el.play();
    } catch {
      setPlaying((p) => (p === item.id ? null : p));
      setNotice({ text: t.previewFailed, ok: false });
    }
  };

  const add = async (item: NetworkItem) => {
    setAdding(item.id);
    setNotice(null);
    try {
      const n = await addFromNetwork(item, {
        client, fetchImpl: serviceFetch, decodeToMono: decodeAudioFileToMono, decodeTransfer, save: library.save,
      });
      setNotice({ text: t.added(item.title, n), ok: true });
    } catch (error) {
      setNotice({ text: describeFailure('Add from Network', error, failureTexts.networkAdd(item.title)), ok: false });
    } finally {
      setAdding(null);
    }
  };

  const connect = async () => {
    const accepted = await auth.completeWithCode(code);
    if (!accepted) setCodeRefused(true);
    else {
      setCode('');
      setCodeRefused(false);
    }
  };

  const handle = typeof auth.me?.handle === 'string' ? `@${auth.me.handle}` : t.yourAccount;

  return (
    <Stack gap="md" p="md" data-testid="network-page">
      <div>
        <Title order={2}>{t.heading}</Title>
        <Text size="sm">{t.intro}</Text>
      </div>

      {auth.status === 'signed-in' && (
        <Stack gap="xs">
          <Text>{t.signedInAs}{handle}</Text>
          <ActionRow label="Account Actions" placement="section"
            primary={{ id: 'publish', label: t.publish, onClick: () => setPublishOpen(true) }}
            secondary={{ id: 'signout', label: t.signOut, onClick: () => void auth.signOut() }} />
        </Stack>
      )}
      {(auth.status === 'signed-out' || auth.status === 'unknown') && (loadError
        ? <Text size="sm">{t.signInLater}</Text>
        : <ActionRow label="Sign In Actions" placement="section"
            primary={{ id: 'signin', label: t.signIn, disabled: auth.status === 'unknown', onClick: () => void auth.signIn() }} />)}
      {auth.status === 'signing-in' && (
        <Stack gap="xs" aria-label={t.finishTitle} role="group">
          <Title order={3}>{t.finishTitle}</Title>
          <Text size="sm">{t.finishText}</Text>
          {/* A sign-in secret: never kept in the web view's form history. */}
          <TextInput
            placeholder={t.codePlaceholder} aria-label={t.codeLabel} value={code} autoComplete="off" spellCheck={false}
            error={codeRefused ? t.badCode : undefined}
            onChange={(e) => { setCode(e.currentTarget.value); setCodeRefused(false); }}
            onKeyDown={(e) => { if (e.key === 'Enter') void connect(); }}
          />
          <ActionRow label="Sign In Actions" placement="section"
            primary={{ id: 'connect', label: t.connect, disabled: code.trim() === '', disabledReason: code.trim() === '' ? t.connectDisabled : undefined, onClick: () => void connect() }}
            secondary={{ id: 'cancel', label: t.cancel, onClick: auth.cancelSignIn }} />
        </Stack>
      )}
      {auth.error && <Alert color="red" role="alert">{auth.error}</Alert>}

      <Group align="flex-end" wrap="wrap">
        <TextInput ref={searchRef} label={t.search} value={search} onChange={(e) => setSearch(e.currentTarget.value)}
          onKeyDown={(e) => { if (e.key === 'Enter') void load(); }} style={{ flex: 1, minWidth: 200 }} />
        <Select label={t.sort} value={sort} clearable
          data={[{ value: 'popular', label: 'Popular' }, { value: 'newest', label: 'Newest' }, { value: 'downloads', label: 'Most downloaded' }]}
          onChange={(v) => { const next = (v ?? 'popular') as Sort; setSort(next); void load(undefined, next); }} />
        {!loadError && <Button variant="default" mih={44} onClick={() => void load()}>{t.refresh}</Button>}
      </Group>

      {notice && (
        <Alert color={notice.ok ? 'gray' : 'red'} role={notice.ok ? 'status' : 'alert'} withCloseButton closeButtonLabel={t.dismiss} onClose={() => setNotice(null)}>
          <Group justify="space-between">
            <Text size="sm">{notice.text}</Text>
            {notice.ok && <Button size="xs" variant="subtle" onClick={() => navigate('/library')}>{t.viewInLibrary}</Button>}
          </Group>
        </Alert>
      )}

      {loading && results.length === 0 && <Loader />}
      {loading && results.length > 0 && <Group gap="xs"><Loader size="xs" /><Text size="sm">{t.refreshing}</Text></Group>}
      {loadError && (
        <Stack gap="xs">
          <Text size="sm" role="alert">{results.length > 0 ? t.couldNotRefresh(loadError) : loadError}</Text>
          <ActionRow label="Network Actions" placement="section" primary={{ id: 'retry', label: t.tryAgain, onClick: () => void load() }} />
        </Stack>
      )}
      {!loading && !loadError && results.length === 0 && (search.trim()
        ? (
          <Stack gap="xs">
            <Text>{t.noResults}</Text>
            <Group><Button variant="default" onClick={() => { setSearch(''); searchRef.current?.focus(); void load(''); }}>{t.clearSearch}</Button></Group>
          </Stack>
        )
        : <Text>{t.empty}</Text>)}

      <SimpleGrid cols={{ base: 1, sm: 2, lg: 3 }}>
        {results.map((item) => (
          <Card key={item.id} withBorder data-testid="network-item">
            <Stack gap={6}>
              <Text fw={600}>{item.title}</Text>
              <Text size="sm">{t.by}{item.attribution_name}</Text>
              <Badge variant="light">{item.type_name}</Badge>
              <Text size="sm" lineClamp={2}>{item.description}</Text>
              <Text size="xs" c="dimmed">{t.downloads(item.download_count)}</Text>
              <Group gap="xs">
                {item.has_preview === 1 && (
                  <Button size="xs" variant="default" mih={44} onClick={() => void preview(item)}>
                    {playing === item.id ? t.stopPreview : t.preview}
                  </Button>
                )}
                <Button size="xs" mih={44} loading={adding === item.id} disabled={adding !== null && adding !== item.id} onClick={() => void add(item)}>
                  {t.addToLibrary}
                </Button>
                <Button size="xs" variant="subtle" mih={44} aria-label={t.openOnWebLabel(item.title)} onClick={() => void openUrl(client.webUrl(item.slug))}>
                  {t.openOnWeb}
                </Button>
              </Group>
            </Stack>
          </Card>
        ))}
      </SimpleGrid>

      <PublishDialog opened={publishOpen} onClose={() => setPublishOpen(false)} items={library.items} />
    </Stack>
  );
}
