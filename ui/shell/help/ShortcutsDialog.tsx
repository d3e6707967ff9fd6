// The "Keyboard Shortcuts" reference: searchable, grouped by category, keys as this platform writes them.
import { useState } from 'react';
import { Accordion, Badge, Box, Group, Kbd, Modal, Stack, Text, TextInput } from '@mantine/core';
import { Keyboard, Search } from 'lucide-react';
import { useHelpTarget } from '@kestrine/ui';
import { os } from '@kestrine/native';
import { SHORTCUT_CATEGORIES, countText, searchShortcuts, shownKeys } from './shortcuts';

export const shortcutsTexts = {
  title: 'Keyboard Shortcuts',
  search: 'Search shortcuts...',
  searchName: 'Search keyboard shortcuts',
  searchHelpTitle: 'Search Shortcuts',
  searchHelp: 'Type to filter keyboard shortcuts by name or description.',
  none: 'No shortcuts found matching ',
} as const;

function platformName(): string {
  return os.platform() ?? (typeof navigator !== 'undefined' ? navigator.platform : '') ?? '';
}

export function ShortcutsDialog({ opened, onClose, platform = platformName() }: { opened: boolean; onClose: () => void; platform?: string }) {
  const [query, setQuery] = useState('');
  const [openItems, setOpenItems] = useState<string[]>([...SHORTCUT_CATEGORIES]);
  const help = useHelpTarget(shortcutsTexts.searchHelpTitle, shortcutsTexts.searchHelp);
  const found = searchShortcuts(query);
  const searching = query.trim().length > 0;
  const groups = SHORTCUT_CATEGORIES.map((c) => ({ category: c, items: found.filter((s) => s.category === c) })).filter((g) => g.items.length > 0);

  return (
    <Modal
      opened={opened} onClose={onClose} centered size="lg" padding="lg" data-shortcuts-dialog
      title={<Group gap={8} component="span"><Keyboard size={20} aria-hidden /><Text component="span" fw={700} size="xl">{shortcutsTexts.title}</Text></Group>}
      styles={{ title: { fontSize: 'inherit' } }}
    >
      <Stack gap="md">
        <TextInput
          leftSection={<Search size={16} aria-hidden />} placeholder={shortcutsTexts.search} aria-label={shortcutsTexts.searchName}
          value={query} onChange={(e) => setQuery(e.currentTarget.value)} data-autofocus {...help}
        />
        {searching ? <Text size="sm" role="status" data-shortcut-count>{countText(found.length)}</Text> : null}
        {groups.length === 0 ? (
          <Text ta="center" py="lg" data-shortcuts-empty>{shortcutsTexts.none}"{query}"</Text>
        ) : (
          <Accordion multiple value={openItems} onChange={setOpenItems} variant="separated">
            {groups.map(({ category, items }) => (
              <Accordion.Item key={category} value={category} data-category={category}>
                <Accordion.Control>
                  <Group gap={8}>
                    <Text fw={700}>{category}</Text>
                    <Badge size="sm" variant="light">{items.length}</Badge>
                  </Group>
                </Accordion.Control>
                <Accordion.Panel>
                  <Stack gap={6}>
                    {items.map((s) => (
                      <Box key={s.description} p="xs" data-shortcut style={{ borderRadius: 6, background: 'var(--ks-surface-raised, var(--mantine-color-default-hover))' }}>
                        <Group justify="space-between" wrap="nowrap" gap="sm">
                          <Text size="sm">{s.description}</Text>
                          <Group gap={4} wrap="nowrap">{shownKeys(s.keys, platform).map((k) => <Kbd key={k}>{k}</Kbd>)}</Group>
                        </Group>
                      </Box>
                    ))}
                  </Stack>
                </Accordion.Panel>
              </Accordion.Item>
            ))}
          </Accordion>
        )}
        <Text size="sm" ta="center" style={{ color: 'var(--ks-text-secondary, var(--mantine-color-dimmed))' }}>
          Press <Kbd>?</Kbd> or <Kbd>F1</Kbd> to open this modal at any time
        </Text>
      </Stack>
    </Modal>
  );
}
