// "Get Update Emails" in Settings → Privacy and Terms.
import { Stack, Text } from '@mantine/core';
import { Section } from '@kestrine/ui';
import { signupTexts } from './emailSignup';
import { UpdateEmailsForm } from './UpdateEmailsForm';
import type { UpdateEmails } from './updateEmails';

export function UpdateEmailsSettings({ controller }: { controller?: UpdateEmails }) {
  return (
    <Section title={signupTexts.settingsTitle} data-testid="update-emails-settings">
      <Stack gap="sm">
        <Text size="sm">{signupTexts.description}</Text>
        <UpdateEmailsForm trigger="app_settings" controller={controller} />
      </Stack>
    </Section>
  );
}
