// A question before a destructive step: Cancel takes the focus, the confirm button is drawn
// as a red outline and never gets the initial focus.
import type { ReactNode } from 'react';
import { Button, Loader, Text } from '@mantine/core';
import { Trash2 } from 'lucide-react';
import { ResponsiveDialog } from './ResponsiveDialog';
import { ActionRow } from './ActionRow';
import type { PreparedButtonProps } from './actionTypes';
import './dialogs.css';

export interface DestructiveConfirmProps {
  opened: boolean;
  title: string;
  message: ReactNode;
  confirmLabel: string;
  cancelLabel?: string;
  onConfirm: () => void;
  onCancel: () => void;
  busy?: boolean;
  confirmId?: string;
}

export function DestructiveConfirm({ opened, title, message, confirmLabel, cancelLabel = 'Cancel', onConfirm, onCancel, busy = false, confirmId }: DestructiveConfirmProps) {
  return (
    <ResponsiveDialog
      opened={opened}
      onClose={() => { if (!busy) onCancel(); }}
      title={title}
      kind="confirm"
      dismissible={!busy}
      footer={
        <ActionRow
          placement="footer"
          label={title}
          secondary={{
            id: 'cancel',
            label: cancelLabel,
            disabled: busy,
            onClick: onCancel,
            render: (p: PreparedButtonProps) => <Button variant="default" data-autofocus="" {...p} />,
          }}
          primary={{
            id: 'confirm',
            label: confirmLabel,
            loading: busy,
            destructive: true,
            onClick: onConfirm,
            render: (p: PreparedButtonProps) => (
              <Button id={confirmId} variant="outline" className="fnw-DestructiveConfirm-confirm" leftSection={busy ? <Loader size={16} /> : <Trash2 size={16} />} {...p} />
            ),
          }}
        />
      }
    >
      {typeof message === 'string' ? <Text size="sm">{message}</Text> : message}
    </ResponsiveDialog>
  );
}
