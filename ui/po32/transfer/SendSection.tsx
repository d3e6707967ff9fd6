// "Send to PO-32": the Studio's kit, selected sound or current pattern, sent as audio or
// exported as a WAV.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { Button, Group, Text } from '@mantine/core';
import { AdaptiveChoice, Section } from '@kestrine/ui';
import { saveTransferWav } from '../client';
import type { StudioController } from '../studio/studioController';
import { SendSession, type SendKind } from './sendFlow';
import { SendDialog } from './SendDialog';
import './transfer.css';

export function SendSection({ studio }: { studio: StudioController<unknown> }) {
  const session = useMemo(() => new SendSession(studio, {
    saveTransferWav,
    now: () => performance.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  }), [studio]);
  const state = useSyncExternalStore(session.subscribe, session.getState);
  const [kind, setKind] = useState<SendKind>('kit');
  // Leaving the page stops a running send.
  useEffect(() => () => session.close(), [session]);

  const sound = studio.selected + 1;
  const pattern = studio.patternNumber;
  const exportWav = () => {
    if (kind === 'kit') void studio.transferKit(false);
    else if (kind === 'sound') void studio.transferInstrument(false);
    else void studio.transferPattern(false);
  };
  return (
    <Section title="Send to PO-32" id="transfer-send">
      <Text size="sm">Plays a kit, one sound or a pattern into the PO-32 as audio. The next screen shows the keys that put it in receive mode. Or export a WAV to play later.</Text>
      <AdaptiveChoice
        label="What to send"
        value={kind}
        onChange={(v) => setKind(v as SendKind)}
        data={[
          { value: 'kit', label: 'Kit' },
          { value: 'sound', label: `Sound ${sound}` },
          { value: 'pattern', label: `Pattern ${pattern}` },
        ]}
      />
      <Group gap="xs" mt="sm">
        <Button onClick={() => void session.open(kind)}>Send to PO-32</Button>
        <Button variant="default" loading={studio.busy} onClick={exportWav}>Export WAV</Button>
      </Group>
      {state ? <SendDialog session={session} state={state} /> : null}
    </Section>
  );
}
