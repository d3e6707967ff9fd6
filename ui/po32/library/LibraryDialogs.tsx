// The Library page's dialogs: Save Current, Rename and Edit Tags.
import { useEffect, useState } from 'react';
import { Button, Group, Modal, Stack, TagsInput, Text, TextInput } from '@mantine/core';
import { usePromptBusy } from '@kestrine/native-review';
import { describeFailure } from '@kestrine/app-services';
import type { LibraryItems } from './libraryItems';
import type { LibraryEntry as LibraryItem, LibraryItemType } from './libraryRecords';
import { TYPE_WORDS, saveName } from './libraryPage';
import './libraryDialogs.css';

const SAVES: { type: LibraryItemType; label: string }[] = [
  { type: 'kit', label: 'Save Kit' }, { type: 'voice', label: 'Save Sound' },
  { type: 'pattern', label: 'Save Pattern' }, { type: 'snapshot', label: 'Save Backup' },
];

export function SaveCurrentDialog({ opened, onClose, model, soundNumber, onSaved }: {
  opened: boolean; onClose: () => void; model: LibraryItems; soundNumber: number; onSaved: (text: string) => void;
}) {
  const [field, setField] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => { if (opened) setError(null); }, [opened]);

  const save = async (type: LibraryItemType) => {
    if (saving) return;
    setSaving(true);
    setError(null);
    const name = saveName(field, type, Date.now());
    try {
      if (type === 'kit') await model.saveCurrentKit(name);
      else if (type === 'voice') await model.saveCurrentVoice(name);
      else if (type === 'pattern') await model.saveCurrentPattern(name);
      else await model.saveCurrentSnapshot(name);
      setField('');
      onClose();
      onSaved(`Saved ${TYPE_WORDS[type]} “${name}”.`);
    } catch (e) {
      setError(describeFailure('Save to Library', e, "I couldn't save that to the Library. Try again, and if it keeps happening, restart the app."));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal opened={opened} onClose={onClose} title="Save Current">
      <Stack gap="sm">
        <TextInput
          label="Name" placeholder="Optional" value={field} data-autofocus
          description={`A kit keeps the 16 sounds, a pattern the beat, a sound just Sound ${soundNumber} and a backup the whole PO‑32. Enter saves the kit.`}
          onChange={(e) => setField(e.currentTarget.value)}
          onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); void save('kit'); } }}
        />
        {error ? <Text c="red" size="sm" role="alert">{error}</Text> : null}
        <Group gap="xs">
          {SAVES.map((s) => <Button key={s.type} variant={s.type === 'kit' ? 'filled' : 'default'} disabled={saving} onClick={() => void save(s.type)}>{s.label}</Button>)}
        </Group>
      </Stack>
    </Modal>
  );
}

export function RenameDialog({ item, onClose, model, onError }: {
  item: LibraryItem | null; onClose: () => void; model: LibraryItems; onError: (text: string) => void 
}) {
  const [name, setName] = useState('');
  useEffect(() => { if (item) setName(item.name); }, [item]);
  // Unsaved changes keep prompts away.
  usePromptBusy(!!item && name !== item.name);
  const save = async () => {
    if (!item) return;
    try {
      await model.rename(item, name);
      onClose();
    } catch (e) {
      onError(describeFailure('Rename library item', e, `I couldn't rename “${item.name}”. Try again.`));
    }
  };
  return (
    <Modal opened={!!item} onClose={onClose} title="Rename">
      <Stack gap="sm">
        <TextInput label="Name" value={name} data-autofocus onChange={(e) => setName(e.currentTarget.value)}
          onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); void save(); } }} />
        <Group gap="xs" justify="flex-end">
          <Button variant="default" onClick={onClose}>Cancel</Button>
          <Button onClick={() => void save()}>Save</Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export function EditTagsDialog({ item, onClose, model, knownTags, onError }: {
  item: LibraryItem | null; onClose: () => void; model: LibraryItems; knownTags: string[]; onError: (text: string) => void 
}) {
  const [tags, setTags] = useState<string[]>([]);
  const [typed, setTyped] = useState('');
  useEffect(() => {
    if (item) setTags(item.tags ?? []);
    setTyped('');
  }, [item]);
  usePromptBusy(!!item && tags.join('\n') !== (item.tags ?? []).join('\n'));
  const save = async () => {
    if (!item) return;
    // A tag still being typed counts, as it would had the field lost focus first.
    const pending = typed.trim();
    const next = pending && !tags.includes(pending) ? [...tags, pending] : tags;
    try {
      await model.setTags(item, next);
      onClose();
    } catch (e) {
      onError(describeFailure('Edit library tags', e, `I couldn't change the tags of “${item.name}”. Try again.`));
    }
  };
  return (
    <Modal opened={!!item} onClose={onClose} title="Edit Tags">
      <Stack gap="sm">
        <TagsInput
          label="Tags" placeholder="Add a tag" data={knownTags} value={tags} onChange={setTags} data-autofocus
          searchValue={typed} onSearchChange={setTyped}
          maxDropdownHeight={200} comboboxProps={{ withinPortal: false }} classNames={{ dropdown: 'fnw-EditTags-list' }}
        />
        {/* A press keeps focus in the field and the list open: closing it would move these
            buttons out from under the pointer before the click. */}
        <Group gap="xs" justify="flex-end" onMouseDown={(e) => { e.preventDefault(); e.stopPropagation(); }}>
          <Button variant="default" onClick={onClose}>Cancel</Button>
          <Button onClick={() => void save()}>Save</Button>
        </Group>
      </Stack>
    </Modal>
  );
}
