import { Stack, Text, Title } from '@mantine/core';

/** Says plainly that a screen is not part of this version yet. */
export function ScreenNotReady({ title }: { title: string }) {
  return (
    <Stack p="xl" gap="xs" data-testid="screen-not-ready">
      <Title order={2} style={{ color: 'var(--ks-text-primary)' }}>{title}</Title>
      <Text style={{ color: 'var(--ks-text-secondary)' }}>{title} isn't available in this version yet.</Text>
    </Stack>
  );
}
