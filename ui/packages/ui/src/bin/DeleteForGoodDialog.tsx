// "Delete Permanently?" for one bin entry; the name stays while the dialog closes.
import { useMemo, useRef, useState } from 'react';
import { fillText, libraryTexts, type LibraryTexts } from '../status/libraryTexts';
import { ConfirmDialog } from './kitPieces';

export interface DeleteForGoodDialogProps {
  entry: { id: string; name: string } | null | undefined;
  onConfirm: (id: string) => Promise<unknown> | void;
  onCancel: () => void;
  copy?: Partial<LibraryTexts>;
}

export function DeleteForGoodDialog({ entry, onConfirm, onCancel, copy }: DeleteForGoodDialogProps) {
  const texts = useMemo(() => libraryTexts(copy), [copy]);
  const [busy, setBusy] = useState(false);
  const last = useRef(entry);
  if (entry) last.current = entry;
  const shown = last.current;

  const confirm = () => {
    if (busy || !entry) return;
    setBusy(true);
    Promise.resolve()
      .then(() => onConfirm(entry.id))
      .catch(() => {})
      .finally(() => {
        setBusy(false);
        onCancel();
      });
  };

  return (
    <ConfirmDialog
      opened={!!entry}
      title={texts['bin.confirmDelete.title']}
      message={fillText(texts['bin.confirmDelete.message'], { name: shown?.name ?? '' })}
      confirmLabel={texts['bin.confirmDelete.action']}
      cancelLabel={texts['common.cancel']}
      busy={busy}
      onConfirm={confirm}
      onCancel={onCancel}
    />
  );
}
