// "Transfer & Import": sending to the PO-32 and the Studio's status line.
import { useEffect, useRef, useState } from 'react';
import { useLocation } from 'react-router';
import type { LibraryItem } from '../library/libraryRecords';
import { Alert, Stack, Text, Title } from '@mantine/core';
import { useStudio } from '../studio/useStudio';
import { SendSection } from './SendSection';
import { CrossSellSlot } from '@kestrine/ui';
import { useSuccessMomentUsed, useTransferAudioPlaying } from '@kestrine/native-review';
import { BackupSection } from './BackupSection';
import { MicrotonicSection } from './MicrotonicSection';
import { DevicesCard, useFeatureFlags } from '@kestrine/app-services';

function TransferStatus({ text, failed }: { text: string; failed: boolean }) {
  const alert = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (failed && text) alert.current?.scrollIntoView?.({ block: 'nearest' });
  }, [failed, text]);
  if (failed && text) {
    return <Alert ref={alert} color="red" title="That Didn't Work" role="alert" data-testid="transfer-status">{text}</Alert>;
  }
  return <Text size="xs" ff="monospace" role="status" data-testid="transfer-status">{text}</Text>;
}

interface TransferNavState {
  sendItem?: LibraryItem;
  transferFocus?: 'send' | 'backup';
}

function focusBackupRecord() {
  document.getElementById('transfer-backup')?.scrollIntoView?.({ block: 'start' });
  document.querySelector<HTMLButtonElement>('[data-testid="backup-record"]')?.focus();
}

export function TransferScreen() {
  const studio = useStudio();
  const location = useLocation();
  const nav = (location.state ?? {}) as TransferNavState;
  const [sendItem, setSendItem] = useState<LibraryItem | null>(nav.sendItem ?? null);
  useEffect(() => {
    setSendItem(nav.sendItem ?? null);
    if (nav.transferFocus) document.getElementById(`transfer-${nav.transferFocus}`)?.scrollIntoView?.({ block: 'start' });
  }, [nav.sendItem, nav.transferFocus]);
  const { po33 } = useFeatureFlags();
  const transferPlaying = useTransferAudioPlaying();
  const successUsed = useSuccessMomentUsed();
  return (
    <Stack gap="md" className="po32-Transfer" data-testid="transfer">
      <div>
        <Title order={2}>Transfer &amp; Import</Title>
        <Text size="sm">Send sounds to the PO-32 over audio, get its backup back the same way, and exchange Microtonic patches.</Text>
      </div>
      <SendSection studio={studio} sendItem={sendItem} onClearItem={() => setSendItem(null)} onBackUpFirst={focusBackupRecord} />
      <CrossSellSlot busy={transferPlaying} blocked={successUsed} />
      <BackupSection />
      {/* While the PO-33 tools are available, the user's devices can be changed here too. */}
      {po33 ? <DevicesCard card /> : null}
      <MicrotonicSection studio={studio} />
      <TransferStatus text={studio.status} failed={studio.statusFailed} />
    </Stack>
  );
}
