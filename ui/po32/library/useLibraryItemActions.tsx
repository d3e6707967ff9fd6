// What a Library item's buttons and menu do: load into the Studio, duplicate, send, export,
// delete with Undo, and adding a recorded transfer from a WAV (with its Undo).
import { useRef } from 'react';
import { useNavigate } from 'react-router';
import { Button, Group } from '@mantine/core';
import type { ActionItem } from '@kestrine/ui';
import { decodeAudioFileMono, describeFailure, failureTexts, notifications, saveTransferWav, transferPlayer } from '@kestrine/app-services';
import { po32Client } from '../client';
import { showItemExport } from '../transfer/SendSection';
import { deletedText, exportLibraryItemWav, goneText, renderLibraryItem } from '../transfer/librarySend';
import { sessionStore } from '../studio/sessionStore';
import type { useStudio } from '../studio/useStudio';
import type { LibraryItems } from './libraryItems';
import { libraryItemStatus, type LibraryEntry, type LibraryItem } from './libraryRecords';
import { TYPE_WORDS, UNDO_MS, addFromWav, deleteWithUndo, itemMenu, movedText } from './libraryPage';
import type { LibraryMessageValue } from './LibraryMessage';

export interface LibraryItemActionsOptions {
  studio: ReturnType<typeof useStudio>;
  model: LibraryItems;
  stopAudition: () => void;
  setMessage: (message: LibraryMessageValue) => void;
  rename: (item: LibraryEntry) => void;
  editTags: (item: LibraryEntry) => void;
  exportMicrotonic: (item: LibraryItem) => void;
}

/** After a delete, focus goes to the menu button now in the deleted row's place (or the one above, or the last). */
function focusAfterDelete(index: number): void {
  requestAnimationFrame(() => {
    const menus = document.querySelectorAll<HTMLElement>('[data-library-actions]');
    (menus[index] ?? menus[index - 1] ?? menus[menus.length - 1])?.focus();
  });
}

export function useLibraryItemActions({ studio, model, stopAudition, setMessage, rename, editTags, exportMicrotonic }: LibraryItemActionsOptions) {
  const navigate = useNavigate();
  const deleting = useRef(new Set<string>());
  const fail = (text: string) => setMessage({ text, error: true });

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
      fail(describeFailure('Duplicate library item', error, failureTexts.duplicateItem(item.name)));
    }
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
        showError: fail,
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
    if ('error' in result) fail(result.error);
    else setMessage({ text: result.text, added: result.item });
  };

  const undoAdd = async (item: LibraryItem) => {
    try {
      const removed = await model.remove(item.id);
      if (!removed) throw new Error('the item is no longer in the Library');
      setMessage({ text: movedText(item.name) });
    } catch (error) {
      fail(describeFailure('Undo import', error, failureTexts.deleteItem(item.name)));
    }
  };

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
    showItemExport(outcome, (status) => fail(status === 'deleted' ? deletedText(item.name) : goneText(item.name)));
  };

  // The list holds each record without its data: the whole record is read when an item is used.
  const withRecord = (entry: LibraryEntry, act: (item: LibraryItem) => unknown) => {
    void model.full(entry).then((item) => {
      if (item) return act(item);
      fail(goneText(entry.name));
    }, (error) => fail(describeFailure('library-load', error, failureTexts.libraryLoad)));
  };

  const itemActions = (item: LibraryEntry, index: number): ActionItem[] => itemMenu(item, studio.selected + 1, transferPlayer.current).map((entry) => ({
    ...entry,
    onClick: () => {
      if (entry.id === 'rename') { stopAudition(); rename(item); }
      else if (entry.id === 'tags') { stopAudition(); editTags(item); }
      else if (entry.id === 'duplicate') void duplicate(item);
      else if (entry.id === 'send') withRecord(item, send);
      else if (entry.id === 'stop-transfer') { if (transferPlayer.stop()) studio.setStatus('Transfer stopped.'); }
      else if (entry.id === 'export-wav') withRecord(item, exportWav);
      else if (entry.id === 'export-microtonic') { stopAudition(); withRecord(item, exportMicrotonic); }
      else void remove(item, index);
    },
  }));

  return { loadInStudio, withRecord, itemActions, addWav, undoAdd };
}

export type LibraryItemActions = ReturnType<typeof useLibraryItemActions>;
