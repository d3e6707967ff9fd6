// Get from PO-32's capture flow in the built bundle, for browser tests with a fake microphone.
import { Button, Group } from '@mantine/core';
import { BackupCaptureDialog, useBackupCapture } from '../../po32/transfer/useBackupCapture';

export function CaptureFixtures() {
  const handle = useBackupCapture();
  const { capture } = handle;
  return (
    <section data-testid="capture-fixture">
      <Group>
        <Button data-testid="capture-record" onClick={() => void capture.record(null)}>Record</Button>
        <input
          data-testid="capture-open"
          type="file"
          accept="audio/*,.wav"
          onChange={(e) => {
            const file = e.currentTarget.files?.[0];
            if (file) void capture.openFile(file);
          }}
        />
      </Group>
      <BackupCaptureDialog handle={handle} deviceId={null} />
    </section>
  );
}
