// The Library page: the saved kits, sounds, patterns and backups with search, filters, sort
// and pages; load into the Studio, audition, duplicate, favour and delete with Undo; add a
// recorded transfer from a WAV.
import { useState } from 'react';
import { ActionIcon, Button, Stack } from '@mantine/core';
import { ActionMenu, useWindowSizeClass } from '@kestrine/ui';
import { notifications } from '@kestrine/app-services';
import { MicrotonicExportDialog } from '../transfer/MicrotonicSection';
import { useStudio } from '../studio/useStudio';
import { useLibraryItems } from './libraryItems';
import { EditTagsDialog, RenameDialog, SaveCurrentDialog } from './LibraryDialogs';
import type { LibraryEntry, LibraryItem } from './libraryRecords';
import { microtonicExportOf } from './libraryPage';
import { LibraryFilterBar } from './LibraryFilterBar';
import { LibraryHeader } from './LibraryHeader';
import { LibraryList, type RowActions } from './LibraryList';
import { LibraryMessage, type LibraryMessageValue } from './LibraryMessage';
import { useLibraryAudition } from './useLibraryAudition';
import { useLibraryItemActions } from './useLibraryItemActions';

export function LibraryScreen() {
  const studio = useStudio();
  const model = useLibraryItems(studio);
  const [message, setMessage] = useState<LibraryMessageValue | null>(null);
  const showError = (text: string) => setMessage({ text, error: true });
  const audition = useLibraryAudition(studio, showError);
  const { stopAudition } = audition;
  const [saveOpen, setSaveOpen] = useState(false);
  const [renaming, setRenaming] = useState<LibraryEntry | null>(null);
  const [tagging, setTagging] = useState<LibraryEntry | null>(null);
  const [microtonicFor, setMicrotonicFor] = useState<LibraryItem | null>(null);
  const actions = useLibraryItemActions({
    studio, model, stopAudition, setMessage, rename: setRenaming, editTags: setTagging, exportMicrotonic: setMicrotonicFor,
  });
  const { sizeClass } = useWindowSizeClass();
  const saveCurrent = () => {
    stopAudition();
    setSaveOpen(true);
  };

  const rowActions: RowActions = (item, index) => (
    <>
      <Button size="compact-sm" variant="default" onClick={() => actions.withRecord(item, actions.loadInStudio)}>Load in Studio</Button>
      <Button size="compact-sm" variant="subtle" onClick={() => (audition.auditioning === item.id ? stopAudition() : actions.withRecord(item, audition.audition))}>
        {audition.label(item)}
      </Button>
      <ActionMenu title={`Actions for ${item.name}`} items={actions.itemActions(item, index)}>
        <ActionIcon variant="subtle" aria-label={`Actions for ${item.name}`} data-library-actions>⋯</ActionIcon>
      </ActionMenu>
    </>
  );

  const microtonic = microtonicFor ? microtonicExportOf(microtonicFor) : null;

  return (
    <Stack gap="md" p="md" data-testid="library-page">
      <LibraryHeader sizeClass={sizeClass} onSaveCurrent={saveCurrent} onAddWav={(file) => void actions.addWav(file)} />
      <LibraryMessage
        message={message} onClose={() => setMessage(null)} auditioning={audition.auditioning}
        onAudition={(item) => void audition.audition(item)}
        onUndoAdd={(item) => { stopAudition(); void actions.undoAdd(item); }}
      />
      <LibraryFilterBar model={model} compact={sizeClass === 'compact'} />
      {/* The table needs the expanded width; below it each item is a card. */}
      <LibraryList model={model} rowActions={rowActions} cards={sizeClass !== 'expanded'} onSaveCurrent={() => setSaveOpen(true)} />
      <SaveCurrentDialog opened={saveOpen} onClose={() => setSaveOpen(false)} model={model} soundNumber={studio.selected + 1}
        onSaved={(text) => notifications.show({ id: 'library-save', message: text, autoClose: 4000 })} />
      {microtonic ? <MicrotonicExportDialog {...microtonic} onClose={() => setMicrotonicFor(null)} /> : null}
      <RenameDialog item={renaming} onClose={() => setRenaming(null)} model={model} onError={showError} />
      <EditTagsDialog item={tagging} onClose={() => setTagging(null)} model={model} knownTags={model.view.allTags} onError={showError} />
    </Stack>
  );
}
