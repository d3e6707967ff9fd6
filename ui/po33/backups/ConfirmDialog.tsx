// A yes/no ask of the page: leaving, closing with kept takes, deleting a backup.
import { Button, Group, Text } from '@mantine/core';
import { ResponsiveDialog } from '@kestrine/ui';

export function ConfirmDialog({ opened, title, body, go, stay, onGo, onStay }: {
  opened: boolean; title: string; body: string; go: string; stay: string; onGo(): void; onStay(): void;
}) {
  return (
    <ResponsiveDialog opened={opened} onClose={onStay} title={title} kind="confirm"
      footer={
        <Group justify="flex-end" gap="sm">
          <Button variant="default" data-autofocus="" onClick={onStay}>{stay}</Button>
          <Button color="red" data-action-id="confirm" onClick={onGo}>{go}</Button>
        </Group>
      }>
      <Text size="sm">{body}</Text>
    </ResponsiveDialog>
  );
}
