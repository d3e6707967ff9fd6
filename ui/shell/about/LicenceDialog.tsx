// "Open Source Licences": every package shipped with the app, with its licence text.
import { useEffect, useMemo, useState } from 'react';
import { Alert, Anchor, Badge, Center, Code, Group, Loader, SegmentedControl, Stack, Text, TextInput, UnstyledButton } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import { AlertCircle, ChevronDown, ChevronRight, ExternalLink, Search } from 'lucide-react';
import { appLog } from '@kestrine/diagnostics';
import { openLink, ResponsiveDialog } from '@kestrine/ui';
import {
  entryKey, isWebAddress, kindLabel, loadLicences, noTextSentence, visibleEntries, type KindFilter, type LicenceEntry, type LicenceList,
} from './licences';

function EntryRow({ entry, list, open, onToggle, coarse }: { entry: LicenceEntry; list: LicenceList; open: boolean; onToggle: () => void; coarse: boolean }) {
  return (
    <li className="ks-licence" data-open={open || undefined}>
      <UnstyledButton w="100%" mih={coarse ? 44 : undefined} aria-expanded={open} onClick={onToggle} className="ks-licence-row">
        <Group gap="xs" wrap="nowrap" align="flex-start">
          {open ? <ChevronDown size={16} aria-hidden /> : <ChevronRight size={16} aria-hidden />}
          <Text size="sm" fw={600} lineClamp={3} style={{ wordBreak: 'break-all', flex: 1 }}>
            {entry.name} <Text span size="xs" c="dimmed" style={{ whiteSpace: 'nowrap' }}>{entry.version}</Text>
          </Text>
          <Badge color="gray" variant="light" size="sm">{kindLabel(entry.kind)}</Badge>
          <Badge variant="outline" size="sm">{entry.license}</Badge>
        </Group>
      </UnstyledButton>
      {open && (
        <Stack gap={6} pl={24} pb="xs">
          {entry.repository !== '' && (isWebAddress(entry.repository) ? (
            <Anchor size="xs" component="button" type="button" onClick={() => void openLink(entry.repository)}>
              <Group gap={4} wrap="nowrap" component="span">{entry.repository}<ExternalLink size={12} aria-hidden /></Group>
            </Anchor>
          ) : (
            <Text size="xs" c="dimmed">{entry.repository}</Text>
          ))}
          {entry.textRef >= 0 ? (
            <Code block style={{ whiteSpace: 'pre-wrap', fontSize: 'var(--ks-font-size-floor, 11px)', maxHeight: 320, overflow: 'auto' }}>
              {list.texts[entry.textRef]}
            </Code>
          ) : (
            <Text size="sm">{noTextSentence(entry.license)}</Text>
          )}
        </Stack>
      )}
    </li>
  );
}

export function LicenceDialog({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const coarse = useMediaQuery('(pointer: coarse)') ?? false;
  const [list, setList] = useState<LicenceList | null>(null);
  const [failed, setFailed] = useState(false);
  const [filter, setFilter] = useState<KindFilter>('all');
  const [query, setQuery] = useState('');
  const [openKey, setOpenKey] = useState<string | null>(null);

  useEffect(() => {
    if (!opened) {
      setOpenKey(null);
      return;
    }
    let alive = true;
    setFailed(false);
    loadLicences().then(
      (l) => alive && setList(l),
      (error) => {
        appLog('error', `Failed to load third-party licences: ${error instanceof Error ? error.message : String(error)}`);
        if (alive) setFailed(true);
      },
    );
    // A result that arrives after the dialog closed is dropped.
    return () => {
      alive = false;
    };
  }, [opened]);

  const visible = useMemo(() => (list ? visibleEntries(list, filter, query) : []), [list, filter, query]);

  return (
    <ResponsiveDialog opened={opened} onClose={onClose} title="Open Source Licences" kind="editor">
      <Stack gap="sm" data-testid="licence-dialog">
        <Text size="sm" c="dimmed">
          Kestrine is built with open-source software. The notices below cover every dependency shipped with the app, and are provided to satisfy their licence terms.
        </Text>
        {failed ? (
          <Alert color="red" variant="light" icon={<AlertCircle size={16} />}>Could not load the licence list. Please try again.</Alert>
        ) : !list ? (
          <Center py="xl"><Loader /></Center>
        ) : (
          <>
            <Group gap="sm" wrap="wrap">
              <SegmentedControl size={coarse ? 'md' : 'xs'} value={filter} onChange={(v) => setFilter(v as KindFilter)}
                data={[
                  { value: 'all', label: `All (${list.counts.total})` },
                  { value: 'app', label: `App (${list.counts.app})` },
                  { value: 'engine', label: `Engine (${list.counts.engine})` },
                ]} />
              <TextInput placeholder="Search packages or licence" aria-label="Search open source licences" leftSection={<Search size={14} />}
                miw={180} style={{ flex: 1 }} value={query} onChange={(e) => setQuery(e.currentTarget.value)} />
            </Group>
            {visible.length === 0 ? (
              <Text ta="center" c="dimmed" size="sm">No packages match your search.</Text>
            ) : (
              <ul style={{ listStyle: 'none', margin: 0, padding: 0 }} data-testid="licence-list">
                {visible.map((entry) => {
                  const key = entryKey(entry);
                  return <EntryRow key={key} entry={entry} list={list} coarse={coarse} open={openKey === key} onToggle={() => setOpenKey(openKey === key ? null : key)} />;
                })}
              </ul>
            )}
          </>
        )}
      </Stack>
    </ResponsiveDialog>
  );
}
