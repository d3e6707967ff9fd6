// "Publish to Fenwright": a kit or backup from the PO-32 Library, its description, and
// the outcome.
import { useEffect, useState } from 'react';
import { Alert, Loader, MultiSelect, Select, Stack, Textarea, TextInput } from '@mantine/core';
import { ActionRow, ResponsiveDialog } from '@kestrine/ui';
import { networkDomain, networkSession, type Taxonomy } from '@kestrine/network';
import { opener } from '@kestrine/native';
import { describeFailure, failureTexts } from '@kestrine/app-services';
import type { LibraryItem } from '../library/libraryRecords';
import { networkTexts as t } from './networkTexts';
import { canPublish, parseTags } from './publishing';
import { usePublish } from './usePublish';

let taxonomyCache: Taxonomy | null = null;

export function PublishDialog({ opened, onClose, items }: { opened: boolean; onClose: () => void; items: LibraryItem[] }) {
  const { status, publish, reset } = usePublish();
  const [itemId, setItemId] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [licenceId, setLicenceId] = useState<string | null>('cc0');
  const [genreIds, setGenreIds] = useState<string[]>([]);
  const [tags, setTags] = useState('');
  const [taxonomy, setTaxonomy] = useState<Taxonomy | null>(taxonomyCache);
  const [taxonomyFailed, setTaxonomyFailed] = useState(false);

  useEffect(() => {
    if (!opened) return;
    setItemId(null); setTitle(''); setDescription(''); setLicenceId('cc0'); setGenreIds([]); setTags('');
    setTaxonomyFailed(false);
    reset();
  }, [opened, reset]);

  useEffect(() => {
    if (!opened || taxonomy || taxonomyFailed) return;
    let live = true;
    networkSession.client.taxonomy().then((tx) => {
      taxonomyCache = tx;
      if (live) setTaxonomy(tx);
    }, (error) => {
      describeFailure('Browse Network', error, failureTexts.network);
      if (live) setTaxonomyFailed(true);
    });
    return () => { live = false; };
  }, [opened, taxonomy, taxonomyFailed]);

  const offered = items.filter((i) => i.type === 'kit' || i.type === 'snapshot');
  const chosen = offered.find((i) => i.id === itemId) ?? null;
  const allowed = canPublish({ itemId, title, description, licenceId, tags });
  const domain = networkDomain();
  const done = status.kind === 'done' ? status : null;

  let footer = null;
  if (done) {
    footer = (
      <ActionRow label="Publish Actions" placement="footer" primary={{ id: 'done', label: t.done, onClick: onClose }}
        secondary={done.held ? undefined : { id: 'web', label: t.viewOnWeb, onClick: () => void opener.openUrl(networkSession.client.webUrl(done.slug)).catch(() => undefined) }} />
    );
  } else if (taxonomy) {
    footer = (
      <ActionRow label="Publish Actions" placement="footer"
        primary={{
          id: 'publish', label: t.publish, loading: status.kind === 'publishing', disabled: !allowed,
          disabledReason: allowed ? undefined : t.publishDisabled,
          onClick: () => chosen && licenceId && void publish({ item: chosen, title, description, licenceId, genreIds, tags: parseTags(tags) }),
        }}
        secondary={{ id: 'cancel', label: t.cancel, onClick: onClose }} />
    );
  }

  return (
    <ResponsiveDialog opened={opened} onClose={onClose} title={t.dialogTitle} kind="editor" footer={footer}>
      <Stack gap="sm" data-testid="publish-dialog">
        {done && done.held && <Alert color="yellow" title={t.heldTitle}>{t.held(domain)}</Alert>}
        {done && !done.held && <Alert color="green" title={t.publishedTitle}>{t.published(domain, done.slug)}</Alert>}
        {!done && taxonomyFailed && (
          <Alert color="red" title={t.couldNotLoad}>
            {failureTexts.network}
            <ActionRow label="Network Actions" placement="section" primary={{ id: 'retry', label: t.tryAgain, onClick: () => setTaxonomyFailed(false) }} />
          </Alert>
        )}
        {!done && !taxonomy && !taxonomyFailed && <Loader aria-label={t.loadingForm} />}
        {!done && taxonomy && (
          <>
            <Select
              label={t.libraryItem} description={t.libraryItemHelp} required searchable
              placeholder={offered.length ? t.chooseItem : t.noItems} disabled={offered.length === 0}
              data={offered.map((i) => ({ value: i.id, label: `${i.name} (${i.type === 'snapshot' ? 'backup' : 'kit'})` }))}
              value={itemId}
              onChange={(v) => {
                setItemId(v);
                const item = offered.find((i) => i.id === v);
                if (item) setTitle(item.name);
              }}
            />
            <TextInput label={t.title} required maxLength={120} value={title} onChange={(e) => setTitle(e.currentTarget.value)} />
            <Textarea label={t.description} required autosize minRows={3} maxLength={2000} description={t.descriptionHelp}
              value={description} onChange={(e) => setDescription(e.currentTarget.value)} />
            <TextInput label={t.device} aria-label={t.deviceLabel} value={t.deviceValue} readOnly />
            <Select label={t.licence} allowDeselect={false} data={taxonomy.licences.map((l) => ({ value: l.id, label: l.name }))}
              value={licenceId} onChange={(v) => { if (v) setLicenceId(v); }} />
            <MultiSelect label={t.genres} placeholder={t.optional} data={taxonomy.genres.map((g) => ({ value: g.id, label: g.name }))}
              value={genreIds} onChange={setGenreIds} />
            <TextInput label={t.tags} required placeholder={t.tagsPlaceholder} description={t.tagsHelp}
              value={tags} onChange={(e) => setTags(e.currentTarget.value)} />
            {status.kind === 'error' && <Alert color="red" title={t.couldNotPublish} role="alert">{status.message}</Alert>}
          </>
        )}
      </Stack>
    </ResponsiveDialog>
  );
}
