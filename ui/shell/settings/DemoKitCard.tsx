// Demo Kit: put the House Kit and its demo patterns back, optionally saving the Studio first.
import { useEffect, useRef, useState } from 'react';
import { Alert, Button, CloseButton, Flex, Modal, Stack, Text } from '@mantine/core';
import { CircleAlert, RotateCcw } from 'lucide-react';
import { ActionRow, DANGER_FILL, Section } from '@kestrine/ui';
import { logFailure } from '@kestrine/diagnostics';
import { snapshotName } from './demoKitName';
import { useStudioServices, userFacingText, type StudioServices } from '@kestrine/app-services';

export const demoKitTexts = {
  title: 'Demo Kit',
  rowTitle: 'Restore Demo Kit',
  rowDescription: 'Replace the current kit and patterns with the House Kit and demo patterns.',
  actions: 'Demo Kit Actions',
  restore: 'Restore',
  dialogTitle: 'Restore Demo Kit?',
  close: 'Close',
  body1: 'This replaces your 16 sounds and their names, your 16 patterns, the chain, tempo and swing. Mutes and solos are turned off. You get the House Kit and its demo patterns instead. Your settings, device choice and Library stay as they are.',
  body2: 'You can undo it straight after. To keep a copy for later, save your Studio to the Library first.',
  cancel: 'Cancel',
  saveFirst: 'Save to Library First',
  confirm: 'Restore Demo Kit',
  restored: 'Restored the House Kit.',
  savedAndRestored: (name: string) => `Saved “${name}” to the Library and restored the House Kit.`,
  saveFailed: "I couldn't save your Studio to the Library, so I haven't restored the demo. Your Studio is as it was. Try again, or restore without saving.",
} as const;

export const DEMO_KIT_ID = 'restore-demo-kit';

function restoreWith(services: StudioServices, text: string): void {
  const undo = services.restoreDemoKit();
  services.offerUndo({ key: DEMO_KIT_ID, subject: 'the Studio', undo, text });
}

export function DemoKitCard() {
  const services = useStudioServices();
  const [opened, setOpened] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Each opening, closing and leaving advances it; a late result is applied only when it has not moved.
  const generation = useRef(0);
  const saveButton = useRef<HTMLButtonElement>(null);
  useEffect(() => () => {
    generation.current += 1;
  }, []);

  // The Settings page always provides the Studio's services; nothing to offer without them.
  if (!services) return null;

  const open = () => {
    generation.current += 1;
    setError(null);
    setSaving(false);
    setOpened(true);
  };
  const close = () => {
    generation.current += 1;
    setSaving(false);
    setOpened(false);
  };
  const restore = () => {
    close();
    restoreWith(services, demoKitTexts.restored);
  };
  const saveFirst = async () => {
    const mine = generation.current;
    setSaving(true);
    setError(null);
    const name = snapshotName(new Date());
    try {
      await services.saveCurrentSnapshot(name);
      if (generation.current !== mine) return;
      close();
      restoreWith(services, demoKitTexts.savedAndRestored(name));
    } catch (err) {
      if (generation.current !== mine) return;
      logFailure('restore-demo-kit save', err);
      setError(userFacingText(err) ?? demoKitTexts.saveFailed);
      setSaving(false);
      requestAnimationFrame(() => saveButton.current?.focus());
    }
  };

  return (
    <Section title={demoKitTexts.title} variant="flat" data-settings-part="demo-kit">
      <Stack gap="sm">
        <div>
          <Text fw={600}>{demoKitTexts.rowTitle}</Text>
          <Text size="sm" style={{ color: 'var(--ks-text-secondary, var(--mantine-color-dimmed))' }}>{demoKitTexts.rowDescription}</Text>
        </div>
        <ActionRow label={demoKitTexts.actions} placement="section"
          primary={{ id: DEMO_KIT_ID, label: demoKitTexts.restore, icon: <RotateCcw size={16} />, onClick: open }} />
      </Stack>
      <Modal.Root opened={opened} onClose={close} centered size="lg" id={DEMO_KIT_ID}>
        <Modal.Overlay />
        <Modal.Content>
          <Modal.Header>
            <Modal.Title>{demoKitTexts.dialogTitle}</Modal.Title>
            <CloseButton aria-label={demoKitTexts.close} size={44} onClick={close} />
          </Modal.Header>
          <Modal.Body>
            <Stack gap="sm">
              <Text>{demoKitTexts.body1}</Text>
              <Text>{demoKitTexts.body2}</Text>
              {error ? (
                <Alert role="alert" variant="light" color="red" icon={<CircleAlert size={18} />} styles={{ message: { color: 'var(--ks-error-text, var(--mantine-color-red-text))' } }}>
                  {error}
                </Alert>
              ) : null}
              <Flex direction={{ base: 'column', xs: 'row' }} justify="flex-end" gap="sm">
                <Button variant="default" onClick={close} disabled={saving} data-autofocus>{demoKitTexts.cancel}</Button>
                <Button ref={saveButton} variant="default" onClick={() => void saveFirst()} disabled={saving} loading={saving}>{demoKitTexts.saveFirst}</Button>
                <Button color={DANGER_FILL} onClick={restore} disabled={saving} data-fnw-destructive="">{demoKitTexts.confirm}</Button>
              </Flex>
            </Stack>
          </Modal.Body>
        </Modal.Content>
      </Modal.Root>
    </Section>
  );
}
