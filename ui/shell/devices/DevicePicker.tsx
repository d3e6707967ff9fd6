// The first run's device picker: which Pocket Operators the user owns decides the first screen.
import { useState } from 'react';
import { Button, Group, Modal, Stack, Text, Title } from '@mantine/core';
import { useNavigate } from 'react-router';
import { BACK_LAYER_ATTR, useEscapeLayer, useWindowSizeClass } from '@kestrine/ui';
import { APP_NAME, firstUsable, markPickerDone, storeDeviceChoice, type DeviceFamily } from '@kestrine/app-services';
import { deviceHomes } from '../routes/routeTable';
import { DeviceList } from './DeviceList';
import { deviceTexts } from './deviceTexts';

export function DevicePicker({ onFinish }: { onFinish: () => void }) {
  const navigate = useNavigate();
  const compact = useWindowSizeClass().sizeClass === 'compact';
  const [ticked, setTicked] = useState<DeviceFamily[]>([]);
  const [open, setOpen] = useState(true);
  const none = ticked.length === 0;

  const skip = () => {
    if (!open) return;
    setOpen(false);
    markPickerDone();
    onFinish();
  };
  const proceed = () => {
    if (none || !open) return;
    const active = firstUsable(ticked);
    storeDeviceChoice(ticked, active);
    markPickerDone();
    navigate(deviceHomes[active], { replace: true });
    setOpen(false);
    onFinish();
  };
  // A back layer: Escape means "Skip for Now".
  useEscapeLayer(open, skip);

  return (
    <Modal.Root opened={open} onClose={skip} centered size={600} fullScreen={compact} closeOnEscape={false}
      closeOnClickOutside={false} {...{ [BACK_LAYER_ATTR]: '' }} data-first-run="picker">
      <Modal.Overlay />
      <Modal.Content aria-labelledby="device-picker-title">
        <Modal.Body pt="md">
          <Stack gap="md">
            <Group justify="space-between" wrap="nowrap">
              <Group gap={8} wrap="nowrap">
                <img src="/assets/icon-128x128.png" width={28} height={28} alt="" />
                <Text fw={600}>{APP_NAME}</Text>
              </Group>
              <Button variant="subtle" onClick={skip} mih={44}>{deviceTexts.pickerSkip}</Button>
            </Group>
            <Title order={1} id="device-picker-title" size="h2" tabIndex={-1} data-autofocus style={{ outline: 'none' }}>{deviceTexts.pickerTitle}</Title>
            <Text>{deviceTexts.pickerLede}</Text>
            <DeviceList value={ticked} onChange={setTicked} label={deviceTexts.pickerTitle} tone={compact ? 'raised' : 'inset'} />
            <Group justify="space-between" wrap="wrap" gap="sm">
              <Text size="sm">
                {deviceTexts.pickerFootBefore}<b>{deviceTexts.pickerFootBold}</b>.
              </Text>
              <Button size="md" mih={48} miw={160} onClick={proceed} aria-disabled={none || undefined} data-disabled={none || undefined}>
                {deviceTexts.pickerContinue}
              </Button>
            </Group>
          </Stack>
        </Modal.Body>
      </Modal.Content>
    </Modal.Root>
  );
}
