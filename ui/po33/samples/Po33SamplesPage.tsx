// The page at /po33-samples: sixteen slots, the sample-memory meter, the selected slot's
// card and the export for Corvel.
import { memo, useLayoutEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { Alert, Anchor, Badge, Button, Center, Group, Loader, Progress, Stack, Text, Title, UnstyledButton } from '@mantine/core';
import { ErrorPanel, Section } from '@kestrine/ui';
import { usePageTask } from '@kestrine/app-services';
import { KitPage, lockedBy, pageBudget, tileOf, type KitPageState } from './kitPage';
import { kitPageDeps } from './kitPageDeps';
import { SlotCard } from './SlotCard';
import { crossSellLink, currentPlatform, openCrossSell } from './corvelLink';
import { stopPagePlayback } from './pagePlayback';
import { samplesTexts as T, seconds } from './texts';
import './samples.css';

interface TileProps {
  page: KitPage;
  n: number;
  name: string | null;
  long: boolean;
  /** The rendered length as shown. */
  length: string;
  selected: boolean;
  disabled: boolean;
}

/** Drawn again only when what it shows changes: a new sound in one slot leaves the other fifteen alone. */
const SlotTile = memo(function SlotTile({ page, n, name: shown, long, length, selected, disabled }: TileProps) {
  const filled = shown !== null;
  const name = shown || `Slot ${n}`;
  const label = !filled ? T.tileEmpty(n) : T.tileLabel(n, name, length, long);
  return (
    <UnstyledButton
      className="fnw-Po33Tile"
      data-slot={n}
      data-selected={selected || undefined}
      data-filled={filled || undefined}
      aria-label={label}
      aria-pressed={selected}
      disabled={disabled}
      onClick={() => page.select(n)}
    >
      <span className="fnw-Po33Tile-number">{n}</span>
      {long && <span className="fnw-Po33Tile-long">{T.long}</span>}
      <span className="fnw-Po33Tile-name">{filled ? name : T.empty}</span>
      <span className="fnw-Po33Tile-length">{filled ? length : ''}</span>
    </UnstyledButton>
  );
});

function tileProps(page: KitPage, state: KitPageState, n: number): TileProps {
  const tile = tileOf(state, n)!;
  const locked = lockedBy(state);
  return {
    page, n, name: tile.name, long: tile.longSample, length: seconds(tile.length?.seconds ?? 0),
    selected: state.selected === n, disabled: locked !== null && locked !== n,
  };
}

function KitSlots({ page, state }: { page: KitPage; state: KitPageState }) {
  const budget = pageBudget(state);
  const locked = lockedBy(state);
  const group = (title: string, from: number) => (
    <Stack gap={6}>
      <Text fw={600} size="sm">{title}</Text>
      <div className="fnw-Po33Tiles">
        {Array.from({ length: 8 }, (_, i) => <SlotTile key={from + i} {...tileProps(page, state, from + i)} />)}
      </div>
    </Stack>
  );
  return (
    <Section title={T.kitSlots} className="fnw-Po33KitSlots">
      <Stack gap="md">
        <Stack gap={4}>
          <Group justify="space-between">
            <Text size="sm" fw={600}>{T.memory}</Text>
            <Text size="sm" data-testid="po33-memory-used">{T.memoryUsed(budget.usedSeconds)}</Text>
          </Group>
          <Progress
            aria-label={T.memoryLabel(budget.usedSeconds)}
            value={Math.min(100, (budget.usedSeconds / 40) * 100)}
            color={budget.over ? 'red' : undefined}
            data-over={budget.over || undefined}
            transitionDuration={0}
          />
          <Text size="sm" c={budget.over ? 'var(--ks-color-danger, #e03131)' : 'dimmed'} data-testid="po33-budget-text">
            {budget.over ? T.budgetOver : T.budget}
            {budget.savedSeconds > 0.05 ? T.budgetSaved(budget.savedSeconds) : ''}
          </Text>
          <Text size="xs" c="dimmed">{T.budgetOverhead}</Text>
        </Stack>
        {locked !== null && <Text size="sm" role="status">{T.recordingSlot(locked)}</Text>}
        {group(T.melodicGroup, 1)}
        {group(T.drumGroup, 9)}
      </Stack>
    </Section>
  );
}

function ExportKit({ page, state }: { page: KitPage; state: KitPageState }) {
  const [busy, setBusy] = useState(false);
  const hasSound = state.slots.some((s) => s.source && s.source.data.length > 0);
  const budget = pageBudget(state);
  const link = useMemo(() => crossSellLink(currentPlatform()), []);
  return (
    <Section title={T.exportKit} className="fnw-Po33Export">
      <Stack gap="xs">
        <Group>
          <Button
            disabled={!hasSound || busy}
            loading={busy}
            onClick={async () => {
              setBusy(true);
              try {
                await page.exportKit();
              } finally {
                setBusy(false);
              }
            }}
          >
            {T.exportForCorvel}
          </Button>
        </Group>
        {!hasSound && <Text size="sm" c="dimmed">{T.exportEmpty}</Text>}
        {hasSound && budget.over && (
          <Text size="sm" c="var(--ks-color-danger, #e03131)" data-testid="po33-export-over">{T.exportOver(budget.usedSeconds)}</Text>
        )}
        {link && (
          <Anchor
            size="sm"
            href={link.url}
            data-testid="po33-corvel-link"
            onClick={(e) => {
              e.preventDefault();
              void openCrossSell(link);
            }}
          >
            {T.corvelLink}{link.opens === 'browser' ? T.corvelLinkSuffix : ''}
          </Anchor>
        )}
      </Stack>
    </Section>
  );
}

export default function Po33SamplesPage() {
  const page = useMemo(() => new KitPage(kitPageDeps()), []);
  const state = useSyncExternalStore(page.subscribe, page.getState);
  // A sampling pass or a recording locks the slots; no prompt or resume reset meanwhile.
  usePageTask(lockedBy(state) !== null);

  // Before the first paint, so the saved records are on their way while it is drawn.
  useLayoutEffect(() => {
    void page.load();
    // Pending changes are saved at once when the view is hidden or closed.
    const onHidden = () => {
      if (document.visibilityState === 'hidden') void page.flush();
    };
    const onPageHide = () => void page.flush();
    document.addEventListener('visibilitychange', onHidden);
    window.addEventListener('pagehide', onPageHide);
    return () => {
      document.removeEventListener('visibilitychange', onHidden);
      window.removeEventListener('pagehide', onPageHide);
      stopPagePlayback();
      void page.dispose();
    };
  }, [page]);

  return (
    <div className="fnw-Po33Samples" data-phase={state.phase} data-tiles={state.phase === 'ready' || state.preview ? 'shown' : undefined}>
      <Stack gap="md">
        <Stack gap={6}>
          <Group gap="xs">
            <Title order={1} size="h3">{T.title}</Title>
            <Badge variant="light">{T.badge}</Badge>
          </Group>
          <Text size="sm">{T.intro}</Text>
        </Stack>

        {state.phase === 'loading' && state.preview && <KitSlots page={page} state={state} />}
        {state.phase === 'loading' && (
          <Center mih={120}>
            <Group gap="xs" role="status">
              <Loader size="sm" />
              <Text size="sm">{T.opening}</Text>
            </Group>
          </Center>
        )}
        {state.phase === 'failed' && (
          <ErrorPanel
            title={T.loadFailedTitle}
            body={T.loadFailedBody}
            action={{ label: T.tryAgain, onClick: () => void page.load() }}
          />
        )}
        {state.phase === 'ready' && (
          <>
            {state.saveError !== null && (
              <Alert color="red" title={T.saveFailedTitle} data-testid="po33-save-failed">
                <Stack gap="xs" align="flex-start">
                  <Text size="sm">{state.saveError}</Text>
                  <Button size="xs" onClick={() => void page.saveNow()}>{T.tryAgain}</Button>
                </Stack>
              </Alert>
            )}
            <KitSlots page={page} state={state} />
            <SlotCard page={page} state={state} />
            <ExportKit page={page} state={state} />
          </>
        )}
      </Stack>
    </div>
  );
}
