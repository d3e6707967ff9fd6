// The Library's message line: a status or an error, and after adding a WAV, the new item's
// Audition and Undo.
import { Alert, Button, Group, Text } from '@mantine/core';
import type { LibraryItem } from './libraryRecords';

export type LibraryMessageValue = { text: string; error?: boolean; added?: LibraryItem };

export interface LibraryMessageProps {
  message: LibraryMessageValue | null;
  onClose: () => void;
  auditioning: string | null;
  onAudition: (item: LibraryItem) => void;
  onUndoAdd: (item: LibraryItem) => void;
}

export function LibraryMessage({ message, onClose, auditioning, onAudition, onUndoAdd }: LibraryMessageProps) {
  if (!message) return null;
  const { added } = message;
  return (
    <Alert color={message.error ? 'red' : undefined} variant="light" role={message.error ? 'alert' : 'status'} data-testid="library-message"
      withCloseButton closeButtonLabel="Dismiss" onClose={onClose}>
      <Text size="sm">{message.text}</Text>
      {added ? (
        <Group gap="xs" mt="xs">
          <Button size="compact-sm" variant="subtle" onClick={() => onAudition(added)}>
            {auditioning === added.id ? 'Stop Audition' : 'Audition'}
          </Button>
          <Button size="compact-sm" variant="subtle" onClick={() => onUndoAdd(added)}>Undo</Button>
        </Group>
      ) : null}
    </Alert>
  );
}
