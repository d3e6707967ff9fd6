// The Library's list: its loading, failed and empty states, the items as cards (narrow
// windows) or a table (wide ones), and the count, sort and pages under them.
import type { ReactNode } from 'react';
import { ActionIcon, Alert, Badge, Button, Card, Group, Loader, Stack, Table, Text, Title } from '@mantine/core';
import { ActionMenu } from '@kestrine/ui';
import { Star } from 'lucide-react';
import type { LibraryItems } from './libraryItems';
import { PAGE_SIZE } from './libraryQuery';
import type { LibraryEntry } from './libraryRecords';
import { TYPE_COLORS, TYPE_LABELS, itemCount, noMatchText, pagerText, savedDate } from './libraryPage';
import { activeFilterCount, clearFilters } from './LibraryFilterBar';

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

/** An item's row actions: its buttons and its menu. */
export type RowActions = (item: LibraryEntry, index: number) => ReactNode;

interface ListProps {
  model: LibraryItems;
  rowActions: RowActions;
}

function FavouriteStar({ model, item }: { model: LibraryItems; item: LibraryEntry }) {
  return (
    <ActionIcon variant="subtle" aria-label={`${item.favorite ? 'Unfavourite' : 'Favourite'} ${item.name}`}
      aria-pressed={!!item.favorite} onClick={() => void model.toggleFavorite(item)}>
      <Star size={16} fill={item.favorite ? 'currentColor' : 'none'} />
    </ActionIcon>
  );
}

function ItemName({ model, item }: { model: LibraryItems; item: LibraryEntry }) {
  return (
    <Group gap={6} wrap="nowrap">
      <FavouriteStar model={model} item={item} />
      <Text data-testid="library-item-name">{item.name}</Text>
    </Group>
  );
}

function TypeBadge({ item }: { item: LibraryEntry }) {
  return <Badge color={TYPE_COLORS[item.type]} variant="light">{TYPE_LABELS[item.type]}</Badge>;
}

function LibraryCards({ model, rowActions }: ListProps) {
  return (
    <Stack gap="xs" data-testid="library-list">
      {model.view.pageItems.map((item, index) => (
        <Card key={item.id} withBorder padding="sm" data-testid="library-item" data-item-id={item.id}>
          <Group gap={6} wrap="nowrap" justify="space-between">
            <ItemName model={model} item={item} />
            <TypeBadge item={item} />
          </Group>
          {(item.tags ?? []).length > 0 ? <Text size="xs" c="dimmed" mt={4}>{(item.tags ?? []).join(', ')}</Text> : null}
          <Group gap={6} mt="xs" wrap="wrap">{rowActions(item, index)}</Group>
        </Card>
      ))}
    </Stack>
  );
}

function LibraryTable({ model, rowActions }: ListProps) {
  return (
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
        {model.view.pageItems.map((item, index) => (
          <Table.Tr key={item.id} data-testid="library-item" data-item-id={item.id}>
            <Table.Td><ItemName model={model} item={item} /></Table.Td>
            <Table.Td><TypeBadge item={item} /></Table.Td>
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
  );
}

function LibraryPager({ model }: { model: LibraryItems }) {
  const view = model.view;
  return (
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
  );
}

export interface LibraryListProps extends ListProps {
  /** Cards rather than the table (the table needs the expanded width). */
  cards: boolean;
  onSaveCurrent: () => void;
}

export function LibraryList({ model, rowActions, cards, onSaveCurrent }: LibraryListProps) {
  const filtersActive = activeFilterCount(model) > 0 || model.filters.type !== 'all';
  if (model.loadError) {
    return (
      <Alert color="red" title="Couldn't Open the Library" role="alert">
        <Text size="sm">{model.loadError}</Text>
        <Button mt="xs" size="compact-sm" onClick={() => void model.reload()}>Try Again</Button>
      </Alert>
    );
  }
  if (model.loading) return <Loader aria-label="Loading the Library" />;
  if (model.items.length === 0) {
    return (
      <Stack gap="xs" data-testid="library-empty">
        <Title order={3}>Nothing Saved Yet</Title>
        <Text>Save the kit you&apos;re working on to keep it here, ready to load or send again.</Text>
        <Group><Button onClick={onSaveCurrent}>Save Current</Button></Group>
      </Stack>
    );
  }
  if (model.view.shown.length === 0) {
    return (
      <Stack gap="xs" data-testid="library-empty">
        <Text>{noMatchText(model.filters.search, filtersActive)}</Text>
        <Group gap="xs">
          {model.filters.search.trim() ? <Button variant="default" onClick={() => model.setFilters({ search: '' })}>Clear Search</Button> : null}
          {filtersActive ? <Button variant="default" onClick={() => clearFilters(model)}>Clear Filters</Button> : null}
        </Group>
      </Stack>
    );
  }
  return (
    <>
      {cards ? <LibraryCards model={model} rowActions={rowActions} /> : <LibraryTable model={model} rowActions={rowActions} />}
      <LibraryPager model={model} />
    </>
  );
}
