// "Send to PO-32": the Studio's kit, selected sound or current pattern, or an item handed over
// from the Library, sent as audio or exported as a WAV.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { Alert, Button, Group, Text } from '@mantine/core';
import { useNavigate } from 'react-router';
import { AdaptiveChoice, Section } from '@kestrine/ui';
import { po32Client } from '../client';
import { notifications, requestReviewAfterSuccess, saveTransferWav, statusToast, transferPlayer } from '@kestrine/app-services';
import { libraryItemStatus, type LibraryItem, type LibraryItemStatus } from '../library/libraryRecords';
import type { StudioSnapshot } from '../studio/studioModel';
import type { StudioController } from '../studio/studioController';
import { SendSession, replaceNote } from './sendFlow';
import type { TransferKind } from '../studio/studioSending';
import { SendDialog } from './SendDialog';
import {
  UNTESTED_RESTORE, backupTempoNote, deletedText, exportLibraryItemWav, goneText, librarySendKind, renderLibraryItem,
  type ItemExportOutcome,
} from './librarySend';
import { useSectionHelp } from './sectionHelp';
import './transfer.css';

const KIND_WORDS = { kit: 'kit', sound: 'sound', backup: 'backup' } as const;

/** The "library-export" notice for an item's Export WAV; an unavailable item goes to `unavailable`. */
export function showItemExport(outcome: ItemExportOutcome, unavailable: (status: LibraryItemStatus) => void): void {
  if ('saved' in outcome) statusToast('library-export', outcome.saved, 'done', 10_000);
  else if ('failed' in outcome) statusToast('library-export', outcome.failed, 'failed');
  else if ('cancelled' in outcome) notifications.hide('library-export');
  else unavailable(outcome.unavailable);
}

export function SendSection({ studio, sendItem, onClearItem, onBackUpFirst }: {
  studio: StudioController<unknown>;
  sendItem?: LibraryItem | null;
  onClearItem?: () => void;
  onBackUpFirst?: () => void;
}) {
  const help = useSectionHelp('transfer.send');
  const navigate = useNavigate();
  // Patterns are not sendable: the page shows the plain choice instead.
  const item = sendItem && librarySendKind(sendItem.type) ? sendItem : null;
  const [itemStatus, setItemStatus] = useState<LibraryItemStatus>('live');
  const session = useMemo(() => new SendSession(studio, {
    player: transferPlayer,
    succeeded: requestReviewAfterSuccess,
    saveTransferWav,
    now: () => performance.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    library: {
      status: (id) => libraryItemStatus(id),
      render: (it, selected) => renderLibraryItem(it, selected, po32Client) ?? Promise.reject(new Error('not sendable')),
      unavailable: (status) => setItemStatus(status),
    },
  }), [studio]);
  const state = useSyncExternalStore(session.subscribe, session.getState);
  const [kind, setKind] = useState<TransferKind>('kit');
  const [exportingItem, setExportingItem] = useState(false);
  // Leaving the page stops a running send.
  useEffect(() => () => session.close(), [session]);
  useEffect(() => {
    setItemStatus('live');
    if (!item) return;
    let live = true;
    void libraryItemStatus(item.id).then((s) => live && setItemStatus(s)).catch(() => {});
    return () => {
      live = false;
    };
  }, [item]);

  const sound = studio.selected + 1;
  const pattern = studio.patternNumber;
  const itemKind = item ? librarySendKind(item.type)! : null;
  const blocked = item !== null && itemStatus !== 'live';
  const warnings: string[] = [];
  if (item && itemKind === 'backup') {
    warnings.push(UNTESTED_RESTORE);
    const tempoNote = backupTempoNote(item.data as StudioSnapshot);
    if (tempoNote) warnings.push(tempoNote);
  }

  const exportItem = async (it: LibraryItem) => {
    setExportingItem(true);
    try {
      const outcome = await exportLibraryItemWav(it, sound, {
        status: libraryItemStatus,
        render: (i, selected) => renderLibraryItem(i, selected, po32Client),
        save: saveTransferWav,
      });
      showItemExport(outcome, setItemStatus);
    } finally {
      setExportingItem(false);
    }
  };
  const exportWav = () => {
    if (item) void exportItem(item);
    else void studio.exportTransferWav(kind);
  };
  const itemNote = item && itemKind ? replaceNote(itemKind, itemKind === 'sound' ? sound : null) : null;
  return (
    <Section title="Send to PO-32" id="transfer-send" data-tour="send" {...help}>
      <Text size="sm">Plays a kit, one sound or a pattern into the PO-32 as audio. The next screen shows the keys that put it in receive mode. Or export a WAV to play later.</Text>
      {item && itemKind ? (
        <div className="po32-Transfer-item" data-testid="send-item">
          <Group justify="space-between" wrap="wrap">
            <Text fw={600}>From the Library: {item.name} ({KIND_WORDS[itemKind]})</Text>
            <Button
              variant="default"
              size="xs"
              onClick={() => {
                if (state?.itemId === item.id) session.close();
                onClearItem?.();
              }}
            >
              Send Something Else
            </Button>
          </Group>
          {itemStatus === 'deleted' ? (
            <Alert color="orange" mt="xs" data-testid="send-item-status">
              <Text size="sm">{deletedText(item.name)}</Text>
              <Button mt="xs" size="xs" variant="default" onClick={() => navigate('/recycle-bin')}>Open Recycle Bin</Button>
            </Alert>
          ) : itemStatus === 'gone' ? (
            <Alert color="orange" mt="xs" data-testid="send-item-status"><Text size="sm">{goneText(item.name)}</Text></Alert>
          ) : (
            <>
              {itemNote ? <Text size="sm" mt="xs">{itemNote}</Text> : null}
              {warnings.map((w) => <Text key={w} size="sm" c="orange" mt="xs">{w}</Text>)}
            </>
          )}
        </div>
      ) : (
        <AdaptiveChoice
          label="What to send"
          value={kind}
          onChange={(v) => setKind(v as TransferKind)}
          data={[
            { value: 'kit', label: 'Kit' },
            { value: 'sound', label: `Sound ${sound}` },
            { value: 'pattern', label: `Pattern ${pattern}` },
          ]}
        />
      )}
      <Group gap="xs" mt="sm">
        <Button disabled={blocked} onClick={() => void (item ? session.openItem(item) : session.open(kind))}>Send to PO-32</Button>
        <Button variant="default" disabled={blocked} loading={studio.busy || exportingItem} onClick={exportWav}>Export WAV</Button>
      </Group>
      {state ? <SendDialog session={session} state={state} warnings={state.itemId ? warnings : undefined} onBackUpFirst={onBackUpFirst} /> : null}
    </Section>
  );
}
