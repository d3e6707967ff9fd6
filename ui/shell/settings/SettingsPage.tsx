// Stand-in for the Settings page until it lands: the theme picker, which also holds the
// light-or-dark control while the active theme follows the user's choice.
import { Stack, Text, Title } from '@mantine/core';
import { ThemePicker } from '@kestrine/themes';

export default function SettingsPage() {
  return (
    <Stack p="xl" gap="md" maw={880} data-testid="settings-stand-in">
      <Title order={2} style={{ color: 'var(--ks-text-primary)' }}>Settings</Title>
      <Text style={{ color: 'var(--ks-text-secondary)' }}>The other settings aren't available in this version yet.</Text>
      <ThemePicker />
    </Stack>
  );
}
