// Narrowing the Library's list: search by name or tag, the type, and the filters popover
// (tags and favourites).
import { ActionIcon, Button, Group, MultiSelect, Popover, SegmentedControl, Stack, Switch, Text, TextInput } from '@mantine/core';
import type { LibraryItems } from './libraryItems';
import { TYPE_FILTERS } from './libraryPage';

/** How many of the popover's filters are on (the type is counted apart). */
export function activeFilterCount(model: LibraryItems): number {
  return (model.filters.favoritesOnly ? 1 : 0) + (model.filters.tags.length > 0 ? 1 : 0);
}

export function clearFilters(model: LibraryItems): void {
  model.setFilters({ type: 'all', favoritesOnly: false, tags: [] });
}

export function LibraryFilterBar({ model, compact }: { model: LibraryItems; compact: boolean }) {
  const activeFilters = activeFilterCount(model);
  return (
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
            <MultiSelect label="Tags" placeholder="Any tag" data={model.view.allTags} value={model.filters.tags}
              comboboxProps={{ withinPortal: false }} onChange={(tags) => model.setFilters({ tags })} />
            <Switch label="Favourites Only" checked={model.filters.favoritesOnly}
              onChange={(e) => model.setFilters({ favoritesOnly: e.currentTarget.checked })} />
            <Button variant="default" disabled={activeFilters === 0} onClick={() => clearFilters(model)}>Clear Filters</Button>
          </Stack>
        </Popover.Dropdown>
      </Popover>
    </Group>
  );
}
