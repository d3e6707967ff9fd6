// The Library page: the saved kits, sounds, patterns and backups with search, filters, sort
// and pages; load into the Studio, audition, duplicate, favour and delete with Undo; add a
// recorded transfer from a WAV.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import {
  ActionIcon, Alert, Badge, Button, Card, Group, Loader, MultiSelect, Popover, SegmentedControl, Stack, Switch, Table, Text, TextInput, Title,
  Tooltip,
} from '@mantine/core';
import { ActionMenu, useWindowSizeClass, type ActionItem } from '@kestrine/ui';
import { isDesktopShell } from '@kestrine/native';
import { Save, Star } from 'lucide-react';
import { usePromptBusy } from '@kestrine/native-review';
import { morphParams, po32Client, PO32_SAMPLE_RATE, type Params } from '../client';
import { decodeAudioFileMono, describeFailure, failureTexts, notifications, playPcm, saveTransferWav } from '@kestrine/app-services';
import { MicrotonicExportDialog } from '../transfer/MicrotonicSection';
import { showItemExport } from '../transfer/SendSection';
import { deletedText, exportLibraryItemWav, goneText, renderLibraryItem } from '../transfer/librarySend';
import { bounceToPcm } from '../studio/bounce';
import { patternFromGrid, sanitizePattern, sanitizeSwing, sanitizeTempo } from '../studio/studioModel';
import { useStudio } from '../studio/useStudio';
import { sessionStore } from '../studio/sessionStore';
import { useLibraryItems, type LibraryItems } from './libraryItems';
import { EditTagsDialog, RenameDialog, SaveCurrentDialog } from './LibraryDialogs';
import { PAGE_SIZE } from './libraryQuery';
import { libraryItemStatus, type LibraryEntry, type LibraryItem } from './libraryRecords';
import {
  Audition, TYPE_COLORS, TYPE_FILTERS, TYPE_LABELS, TYPE_WORDS, UNDO_MS, addFromWav, deleteWithUndo, itemCount, itemMenu, movedText,
  microtonicExportOf, noMatchText, pagerText, savedDate,
} from './libraryPage';

type Message = { text: string; error?: boolean; added?: LibraryItem };

const SORT_CHOICES = [
  { label: 'Newest First', sort: { field: 'modifiedAt', direction: 'desc' } },
  { label: 'Oldest First', sort: { field: 'modifiedAt', direction: 'asc' } },
  { label: 'Name A to Z', sort: { field: 'name', direction: 'asc' } },
  { label: 'Name Z to A', sort: { field: 'name', direction: 'desc' } },
] as const;

function sortLabel(model: LibraryItems): string {
  return SORT_CHOICES.find((c) => c.sort.field === model.sort.field && c.sort.direction === model.sort.direction)?.label ?? 'Newest First';
}

function setSort(model: LibraryItems, choice: (typeof SORT_CHOICES)[number]): void {
  // The model toggles direction on a repeated field; step until it matches.
  for (let i = 0; i < 3 && (model.sort.field !== choice.sort.field || model.sort.direction !== choice.sort.direction); i++) {
    model.sortBy(choice.sort.field);
  }
}

const TOUCH_TIP_MS = 1500;

/** "Save Current" as an icon on narrow headers; a touch shows its name for a moment. */
function SaveCurrentIcon({ onClick }: { onClick: () => void }) {
  const [tip, setTip] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return (
    <Tooltip label="Save Current" opened={tip} withinPortal>
      <ActionIcon
        size="lg" variant="filled" aria-label="Save Current"
        onPointerDown={(e) => {
          if (e.pointerType !== 'touch') return;
          if (timer.current) clearTimeout(timer.current);
          setTip(true);
          timer.current = setTimeout(() => setTip(false), TOUCH_TIP_MS);
        }}
        onClick={onClick}
      >
        <Save size={18} aria-hidden />
      </ActionIcon>
    </Tooltip>
  );
}

export function LibraryScreen() {
  const studio = useStudio();
  const model = useLibraryItems(studio);
  const navigate = useNavigate();
  const [message, setMessage] = useState<Message | null>(null);
  const [auditioning, setAuditioning] = useState<string | null>(null);
  usePromptBusy(auditioning !== null);
  const playback = useRef<Audition | null>(null);
  const deleting = useRef(new Set<string>());
  const fileInput = useRef<HTMLInputElement>(null);
  const [saveOpen, setSaveOpen] = useState(false);
  const [renaming, setRenaming] = useState<LibraryEntry | null>(null);
  const [tagging, setTagging] = useState<LibraryEntry | null>(null);
  const [microtonicFor, setMicrotonicFor] = useState<LibraryItem | null>(null);
  const { sizeClass } = useWindowSizeClass();
  const compact = sizeClass === 'compact';
  // The table needs the expanded width; below it each item is a card.
  const cards = sizeClass !== 'expanded';
  const view = model.view;
  const activeFilters = (model.filters.favoritesOnly ? 1 : 0) + (model.filters.tags.length > 0 ? 1 : 0);
  const filtersActive = activeFilters > 0 || model.filters.type !== 'all';

  const stopAudition = () => {
    playback.current?.stop();
    playback.current = null;
    setAuditioning(null);
  };
  useEffect(() => () => playback.current?.stop(), []);

  const auditionDeps = {
    sampleRate: PO32_SAMPLE_RATE,
    hit: (params: Params, velocity: number) => po32Client.synthHit(params, velocity),
    play: (pcm: Float32Array) => playPcm(pcm, PO32_SAMPLE_RATE),
    sleep: (ms: number) => new Promise<void>((r) => setTimeout(r, ms)),
  };

  const playPattern = async (item: LibraryItem, run: Audition) => {
    const d = (item.data ?? {}) as Record<string, unknown>;
    const pattern = Array.isArray(d.lanes) ? sanitizePattern({ lanes: d.lanes, accents: d.accents }) : patternFromGrid(d.grid, d.accents);
    const tempo = sanitizeTempo(d.tempo);
    const kit = studio.kit;
    const pcm = await bounceToPcm(
      [{ lanes: pattern.lanes, accents: pattern.accents, tempo }],
      { tempo, swing: sanitizeSwing(d.swing), rowGains: pattern.lanes.map(() => 1), morph: studio.morph, velocity: studio.velocity },
      (hit) => {
        const sound = kit.find((k) => k.instrument === hit.instrument) ?? kit[hit.instrument - 1];
        return po32Client.synthHit(morphParams(sound.left, sound.right, hit.morph), hit.velocity);
      },
    );
    if (run.isStopped) return;
    notifications.show({ id: 'library-audition', message: `Playing “${item.name}” with the Studio’s current kit.`, autoClose: 3000 });
    await run.play(pcm, auditionDeps);
  };

  const audition = async (item: LibraryItem) => {
    const mine = auditioning === item.id;
    stopAudition();
    if (mine) return;
    const run = new Audition();
    playback.current = run;
    setAuditioning(item.id);
    const d = (item.data ?? {}) as { left?: Params; right?: Params; morph?: number; instruments?: { left: Params; right: Params; morph?: number }[] };
    try {
      if (item.type === 'voice') await run.sound({ left: d.left!, right: d.right!, morph: d.morph }, studio.velocity, auditionDeps);
      else if (item.type === 'pattern') await playPattern(item, run);
      else await run.kit(d.instruments ?? [], studio.velocity, auditionDeps);
    } catch (error) {
      if (!run.isStopped) {
        const fallback = item.type === 'pattern' ? (isDesktopShell() ? failureTexts.play : failureTexts.playBrowser) : failureTexts.preview;
        setMessage({ text: describeFailure(item.type === 'pattern' ? 'Audition pattern' : 'Audition', error, fallback), error: true });
      }
    } finally {
      if (playback.current === run) {
        playback.current = null;
        setAuditioning(null);
      }
    }
  };

  const loadInStudio = async (item: LibraryItem) => {
    stopAudition();
    await studio.load(sessionStore);
    model.load(item);
    const target = item.type === 'voice' ? `sound ${studio.selected + 1}`
      : item.type === 'pattern' ? `pattern ${studio.patternNumber}` : 'the Studio';
    notifications.show({ id: 'library-load', message: `Loaded ${TYPE_WORDS[item.type]} “${item.name}” into ${target}.`, autoClose: 4000 });
    navigate('/studio');
  };

  const duplicate = async (item: LibraryEntry) => {
    stopAudition();
    try {
      const copy = await model.duplicate(item);
      notifications.show({ id: 'library-duplicate', message: `Duplicated “${item.name}” as “${copy.name}”.`, autoClose: 4000 });
    } catch (error) {
      setMessage({ text: describeFailure('Duplicate library item', error, failureTexts.duplicateItem(item.name)), error: true });
    }
  };

  const focusAfterDelete = (index: number) => {
    requestAnimationFrame(() => {
      const menus = document.querySelectorAll<HTMLElement>('[data-library-actions]');
      (menus[index] ?? menus[index - 1] ?? menus[menus.length - 1])?.focus();
    });
  };

  const remove = async (item: LibraryEntry, index: number) => {
    if (deleting.current.has(item.id)) return;
    deleting.current.add(item.id);
    stopAudition();
    try {
      const ok = await deleteWithUndo(item, {
        remove: (id) => model.remove(id),
        undoRemove: (removed) => model.undoRemove(removed),
        showMoved: (id, text, undo) => notifications.show({
          id: `library-delete-${id}`,
          autoClose: UNDO_MS,
          action: 'undo',
          message: (
            <Group gap="sm" wrap="nowrap" justify="space-between">
              <span>{text}</span>
              <Button size="compact-sm" variant="subtle" onClick={() => void undo()}>Undo</Button>
            </Group>
          ),
        }),
        hideMoved: (id) => notifications.hide(`library-delete-${id}`),
        showError: (text) => setMessage({ text, error: true }),
      });
      if (ok) focusAfterDelete(index);
    } finally {
      deleting.current.delete(item.id);
    }
  };

  const addWav = async (file: File) => {
    setMessage({ text: 'Reading the WAV…' });
    const result = await addFromWav(file, {
      decodeAudioFileMono,
      decodeTransfer: (samples, rate) => po32Client.decodeTransfer(samples, rate),
      save: (name, type, data) => model.save(name, type, data),
    });
    if ('error' in result) setMessage({ text: result.error, error: true });
    else setMessage({ text: result.text, added: result.item });
  };

  const undoAdd = async (item: LibraryItem) => {
    try {
      const removed = await model.remove(item.id);
      if (!removed) throw new Error('the item is no longer in the Library');
      setMessage({ text: movedText(item.name) });
    } catch (error) {
      setMessage({ text: describeFailure('Undo import', error, failureTexts.deleteItem(item.name)), error: true });
    }
  };

  const moreItems: ActionItem[] = [
    {
      id: 'add-wav', label: 'Add PO-32 WAV to Library…',
      description: 'Adds a transfer or backup recording to the Library as a new item.',
      onClick: () => fileInput.current?.click(),
    },
    { id: 'recycle-bin', label: 'Recycle Bin', onClick: () => navigate('/recycle-bin') },
  ];

  const send = (item: LibraryItem) => {
    stopAudition();
    navigate('/transfer', { state: { sendItem: item, transferFocus: 'send' } });
  };

  const exportWav = async (item: LibraryItem) => {
    stopAudition();
    const outcome = await exportLibraryItemWav(item, studio.selected + 1, {
      status: libraryItemStatus,
      render: (i, selected) => renderLibraryItem(i, selected, po32Client),
      save: saveTransferWav,
    });
    showItemExport(outcome, (status) => setMessage({ text: status === 'deleted' ? deletedText(item.name) : goneText(item.name), error: true }));
  };

  // The list holds each record without its data: the whole record is read when an item is used.
  const withRecord = (entry: LibraryEntry, act: (item: LibraryItem) => unknown) => {
    void model.full(entry).then((item) => {
      if (item) return act(item);
      setMessage({ text: goneText(entry.name), error: true });
    }, (error) => setMessage({ text: describeFailure('library-load', error, failureTexts.libraryLoad), error: true }));
  };

  const itemActions = (item: LibraryEntry, index: number): ActionItem[] => itemMenu(item, studio.selected + 1, studio.transferPlaying).map((entry) => ({
    ...entry,
    onClick: () => {
      if (entry.id === 'rename') { stopAudition(); setRenaming(item); }
      else if (entry.id === 'tags') { stopAudition(); setTagging(item); }
      else if (entry.id === 'duplicate') void duplicate(item);
      else if (entry.id === 'send') withRecord(item, send);
      else if (entry.id === 'stop-transfer') studio.stopTransfer();
      else if (entry.id === 'export-wav') withRecord(item, exportWav);
      else if (entry.id === 'export-microtonic') { stopAudition(); withRecord(item, setMicrotonicFor); }
      else void remove(item, index);
    },
  }));

  const auditionLabel = (item: LibraryEntry) => {
    if (auditioning === item.id) return 'Stop Audition';
    if (item.type === 'voice') return 'Audition';
    if (item.type === 'pattern') return 'Audition with the Studio kit';
    return 'Audition kit (all 16 sounds)';
  };

  const star = (item: LibraryEntry) => (
    <ActionIcon variant="subtle" aria-label={`${item.favorite ? 'Unfavourite' : 'Favourite'} ${item.name}`}
      aria-pressed={!!item.favorite} onClick={() => void model.toggleFavorite(item)}>
      <Star size={16} fill={item.favorite ? 'currentColor' : 'none'} />
    </ActionIcon>
  );

  const rowActions = (item: LibraryEntry, index: number) => (
    <>
      <Button size="compact-sm" variant="default" onClick={() => withRecord(item, loadInStudio)}>Load in Studio</Button>
      <Button size="compact-sm" variant="subtle" onClick={() => (auditioning === item.id ? stopAudition() : withRecord(item, audition))}>{auditionLabel(item)}</Button>
      <ActionMenu title={`Actions for ${item.name}`} items={itemActions(item, index)}>
        <ActionIcon variant="subtle" aria-label={`Actions for ${item.name}`} data-library-actions>⋯</ActionIcon>
      </ActionMenu>
    </>
  );

  const microtonic = microtonicFor ? microtonicExportOf(microtonicFor) : null;

  const clearFilters = () => model.setFilters({ type: 'all', favoritesOnly: false, tags: [] });

  return (
    <Stack gap="md" p="md" data-testid="library-page">
      <Group justify="space-between" data-tour="library">
        <Title order={2}>Library</Title>
        <Group gap="xs">
          {compact ? <SaveCurrentIcon onClick={() => { stopAudition(); setSaveOpen(true); }} /> : (
            <Button aria-label="Save Current" onClick={() => { stopAudition(); setSaveOpen(true); }}>{sizeClass === 'medium' ? 'Save' : 'Save Current'}</Button>
          )}
          <ActionMenu title="More Library actions" items={moreItems}>
            <Button variant="default" aria-label="More Library actions">More</Button>
          </ActionMenu>
        </Group>
      </Group>
      <input
        ref={fileInput} type="file" accept="audio/*,.wav" hidden data-testid="library-wav-input"
        onChange={(e) => {
          const file = e.currentTarget.files?.[0];
          e.currentTarget.value = '';
          if (file) void addWav(file);
        }}
      />
      {message ? (
        <Alert color={message.error ? 'red' : undefined} variant="light" role={message.error ? 'alert' : 'status'} data-testid="library-message"
          withCloseButton closeButtonLabel="Dismiss" onClose={() => setMessage(null)}>
          <Text size="sm">{message.text}</Text>
          {message.added ? (
            <Group gap="xs" mt="xs">
              <Button size="compact-sm" variant="subtle" onClick={() => void audition(message.added!)}>
                {auditioning === message.added.id ? 'Stop Audition' : 'Audition'}
              </Button>
              <Button size="compact-sm" variant="subtle" onClick={() => { stopAudition(); void undoAdd(message.added!); }}>Undo</Button>
            </Group>
          ) : null}
        </Alert>
      ) : null}
      <Group gap="sm" align="end">
        <TextInput
          aria-label={compact ? 'Search' : 'Search by name or tag'} placeholder={compact ? 'Search' : 'Search by name or tag'}
          value={model.filters.search}
          onChange={(e) => model.setFilters({ search: e.currentTarget.value })}
          rightSection={model.filters.search ? (
            <ActionIcon variant="subtle" aria-label="Clear Search" onClick={() => model.setFilters({ search: '' })}>×</ActionIcon>
          ) : null}
        />
        <SegmentedControl
          aria-label="Type" value={model.filters.type} size={compact ? 'xs' : 'sm'} fullWidth={compact}
          data={compact ? TYPE_FILTERS.map((f) => (f.value === 'all' ? { ...f, label: 'All Types' } : f)) : TYPE_FILTERS}
          onChange={(v) => model.setFilters({ type: v as LibraryItems['filters']['type'] })}
        />
<Popover position="bottom-start" withinPortal trapFocus>
          <Popover.Target>
            <Button variant="default">{activeFilters > 0 ? `Filters (${activeFilters})` : 'Filters'}</Button>
          </Popover.Target>
          <Popover.Dropdown aria-label="Filters" role="dialog">
            <Stack gap="sm" w={260}>
              <Text fw={600}>Filters</Text>
              <MultiSelect label="Tags" placeholder="Any tag" data={view.allTags} value={model.filters.tags}
                comboboxProps={{ withinPortal: false }} onChange={(tags) => model.setFilters({ tags })} />
              <Switch label="Favourites Only" checked={model.filters.favoritesOnly}
                onChange={(e) => model.setFilters({ favoritesOnly: e.currentTarget.checked })} />
              <Button variant="default" disabled={activeFilters === 0} onClick={clearFilters}>Clear Filters</Button>
            </Stack>
          </Popover.Dropdown>
        </Popover>
      </Group>
      {model.loadError ? (
        <Alert color="red" title="Couldn't Open the Library" role="alert">
          <Text size="sm">{model.loadError}</Text>
          <Button mt="xs" size="compact-sm" onClick={() => void model.reload()}>Try Again</Button>
        </Alert>
      ) : model.loading ? (
        <Loader aria-label="Loading the Library" />
      ) : model.items.length === 0 ? (
        <Stack gap="xs" data-testid="library-empty">
          <Title order={3}>Nothing Saved Yet</Title>
          <Text>Save the kit you&apos;re working on to keep it here, ready to load or send again.</Text>
          <Group><Button onClick={() => setSaveOpen(true)}>Save Current</Button></Group>
        </Stack>
      ) : view.shown.length === 0 ? (
        <Stack gap="xs" data-testid="library-empty">
          <Text>{noMatchText(model.filters.search, filtersActive)}</Text>
          <Group gap="xs">
            {model.filters.search.trim() ? <Button variant="default" onClick={() => model.setFilters({ search: '' })}>Clear Search</Button> : null}
            {filtersActive ? <Button variant="default" onClick={clearFilters}>Clear Filters</Button> : null}
          </Group>
        </Stack>
      ) : (
        <>
          {cards ? (
            <Stack gap="xs" data-testid="library-list">
              {view.pageItems.map((item, index) => (
                <Card key={item.id} withBorder padding="sm" data-testid="library-item" data-item-id={item.id}>
                  <Group gap={6} wrap="nowrap" justify="space-between">
                    <Group gap={6} wrap="nowrap">
                      {star(item)}
                      <Text data-testid="library-item-name">{item.name}</Text>
                    </Group>
                    <Badge color={TYPE_COLORS[item.type]} variant="light">{TYPE_LABELS[item.type]}</Badge>
                  </Group>
                  {(item.tags ?? []).length > 0 ? <Text size="xs" c="dimmed" mt={4}>{(item.tags ?? []).join(', ')}</Text> : null}
                  <Group gap={6} mt="xs" wrap="wrap">{rowActions(item, index)}</Group>
                </Card>
              ))}
            </Stack>
          ) : (
          <Table data-testid="library-list">
            <Table.Thead>
              <Table.Tr>
                <Table.Th><button type="button" className="po32-Library-sort" onClick={() => model.sortBy('name')}>Name</button></Table.Th>
                <Table.Th>Type</Table.Th>
                <Table.Th>Tags</Table.Th>
                <Table.Th><button type="button" className="po32-Library-sort" onClick={() => model.sortBy('modifiedAt')}>Saved</button></Table.Th>
                <Table.Th>Actions</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {view.pageItems.map((item, index) => (
                <Table.Tr key={item.id} data-testid="library-item" data-item-id={item.id}>
                  <Table.Td>
                    <Group gap={6} wrap="nowrap">
                      {star(item)}
                      <Text data-testid="library-item-name">{item.name}</Text>
                    </Group>
                  </Table.Td>
                  <Table.Td><Badge color={TYPE_COLORS[item.type]} variant="light">{TYPE_LABELS[item.type]}</Badge></Table.Td>
                  <Table.Td>{(item.tags ?? []).join(', ')}</Table.Td>
                  <Table.Td>{savedDate(item.modifiedAt)}</Table.Td>
                  <Table.Td>
                    {/* Right-aligned, so each row's menu button sits in one column whatever its audition label. */}
                    <Group gap={6} wrap="nowrap" justify="flex-end">{rowActions(item, index)}</Group>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
          )}
          <Group justify="space-between">
            <Group gap="sm">
              <Text size="sm" data-testid="library-count">{itemCount(view.shown.length)}</Text>
              <ActionMenu
                title="Sort"
                items={SORT_CHOICES.map((c) => ({ id: c.label, label: c.label, checked: c.label === sortLabel(model), onClick: () => setSort(model, c) }))}
              >
                <Button size="compact-sm" variant="subtle">{`Sort: ${sortLabel(model)}`}</Button>
              </ActionMenu>
            </Group>
            <Group gap="xs">
              <Button size="compact-sm" variant="default" aria-label="Previous page" disabled={view.page <= 1}
                onClick={() => model.setPage(view.page - 1)}>‹</Button>
              <Text size="sm" data-testid="library-pager">{pagerText(view.page, view.shown.length, PAGE_SIZE)}</Text>
              <Button size="compact-sm" variant="default" aria-label="Next page" disabled={view.page >= view.totalPages}
                onClick={() => model.setPage(view.page + 1)}>›</Button>
            </Group>
          </Group>
        </>
      )}
      <SaveCurrentDialog opened={saveOpen} onClose={() => setSaveOpen(false)} model={model} soundNumber={studio.selected + 1}
        onSaved={(text) => notifications.show({ id: 'library-save', message: text, autoClose: 4000 })} />
      {microtonic ? <MicrotonicExportDialog {...microtonic} onClose={() => setMicrotonicFor(null)} /> : null}
      <RenameDialog item={renaming} onClose={() => setRenaming(null)} model={model} onError={(text) => setMessage({ text, error: true })} />
      <EditTagsDialog item={tagging} onClose={() => setTagging(null)} model={model} knownTags={view.allTags}
        onError={(text) => setMessage({ text, error: true })} />
    </Stack>
  );
}
