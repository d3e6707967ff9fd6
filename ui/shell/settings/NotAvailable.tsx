import { Text } from '@mantine/core';

/** A section whose feature has not arrived in this version. */
export function NotAvailable({ title }: { title: string }) {
  return (
    <Text data-not-available={title} style={{ color: 'var(--ks-text-secondary, var(--mantine-color-dimmed))' }}>
      {`${title} isn't available in this version yet.`}
    </Text>
  );
}
