// Asking for the beta tester's consent, and asking again when a switch was left on without one.
import { useEffect, useState } from 'react';
import { Alert, Checkbox, Stack, Text } from '@mantine/core';
import { TriangleAlert, CircleAlert } from 'lucide-react';
import { ActionRow, LayerZ, ResponsiveDialog } from '@kestrine/ui';
import { acceptBetaConsent, FLAGS_CHANGED, needsBetaConsent, turnOffBetaMode } from '@kestrine/app-services';

export const betaTexts = {
  title: 'Turn On Beta Tester Mode?',
  reask: "Beta Tester Mode now asks for your OK, so it's off until you say yes. Your Pocket Operators stay as you set them.",
  body: "Beta Tester Mode shows features I'm still testing, such as PO-33 support. They can have bugs, and they can change or go away in a later version.",
  backup: 'Back up your Pocket Operator before you send it anything from a beta feature.',
  turnOff: 'To turn it off, tap Version in Settings, About three times.',
  understood: 'I understand these features are experimental.',
  failed: "I couldn't save your answer on this device, so Beta Tester Mode is still off.",
  actions: 'Beta Tester Mode Actions',
  turnOn: 'Turn On',
  turnOnReason: 'Tick the box above to turn it on.',
  cancel: 'Cancel',
} as const;

export interface BetaConsentDialogProps {
  opened: boolean;
  onClose: () => void;
  onTurnedOn?: () => void;
  reask?: boolean;
}

export function BetaConsentDialog({ opened, onClose, onTurnedOn, reask = false }: BetaConsentDialogProps) {
  const [understood, setUnderstood] = useState(false);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (opened) {
      setUnderstood(false);
      setFailed(false);
    }
  }, [opened]);

  const turnOn = () => {
    if (acceptBetaConsent({ understood })) {
      // Told before the close, so a host that resolves on close knows the answer.
      onTurnedOn?.();
      onClose();
    } else if (understood) {
      setFailed(true);
    }
  };

  return (
    <ResponsiveDialog
      opened={opened} onClose={onClose} title={betaTexts.title} kind="confirm" zIndex={LayerZ.confirm}
      footer={(
        <ActionRow
          label={betaTexts.actions} placement="footer"
          primary={{ id: 'turn-on', label: betaTexts.turnOn, onClick: turnOn, disabled: !understood, disabledReason: betaTexts.turnOnReason }}
          secondary={{ id: 'cancel', label: betaTexts.cancel, onClick: onClose }}
        />
      )}
    >
      <Stack gap="sm" data-beta-consent={reask ? 'reask' : 'ask'}>
        {reask ? <Text fw={700}>{betaTexts.reask}</Text> : null}
        <Text>{betaTexts.body}</Text>
        <Alert color="orange" variant="light" icon={<TriangleAlert size={18} />}>{betaTexts.backup}</Alert>
        <Text size="sm" style={{ color: 'var(--ks-text-secondary, var(--mantine-color-dimmed))' }}>{betaTexts.turnOff}</Text>
        <Checkbox
          label={betaTexts.understood} checked={understood} onChange={(e) => setUnderstood(e.currentTarget.checked)}
          styles={{ body: { minHeight: 'max(var(--ks-touch-min, 44px), 44px)', alignItems: 'center' } }}
        />
        {failed && understood ? (
          <Alert color="red" variant="light" icon={<CircleAlert size={18} />} role="alert">{betaTexts.failed}</Alert>
        ) : null}
      </Stack>
    </ResponsiveDialog>
  );
}

/** Opens the dialog in re-ask mode when consent is needed; closing it without one turns the switch off. */
export function BetaReaskHost({ onOpenChange }: { onOpenChange?: (open: boolean) => void }) {
  const [open, setOpen] = useState(() => needsBetaConsent());
  useEffect(() => {
    const onFlags = () => {
      if (needsBetaConsent()) setOpen(true);
    };
    window.addEventListener(FLAGS_CHANGED, onFlags);
    return () => window.removeEventListener(FLAGS_CHANGED, onFlags);
  }, []);
  useEffect(() => onOpenChange?.(open), [open, onOpenChange]);
  const close = () => {
    setOpen(false);
    if (needsBetaConsent()) turnOffBetaMode();
  };
  return <BetaConsentDialog opened={open} onClose={close} reask />;
}
