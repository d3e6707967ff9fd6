// Diagnostics → "Pad to Sound Time": medians of the measured pad presses.
import { useSyncExternalStore } from 'react';
import { Table, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { Copy, Trash2 } from 'lucide-react';
import { ActionRow, Section } from '@kestrine/ui';
import { formatMs, formatSeconds, padSamples, pressWord, probeReport, summarise, TARGET_MS } from '@kestrine/app-services';

const ROWS: Array<{ label: string; aria: string; value: (s: ReturnType<typeof summarise>) => string }> = [
  { label: 'Press to Sound', aria: 'Press to the sound reaching the output, estimated, the number that matters', value: (s) => formatMs(s.pressToSoundMs) },
  { label: 'Press to Start', aria: 'Press to the audio source starting', value: (s) => formatMs(s.pressToStartMs) },
  { label: 'Render Time', aria: 'The hit rendered by the engine and sent over IPC', value: (s) => formatMs(s.renderMs) },
  { label: 'Sound Length', aria: 'Audio returned for each press', value: (s) => formatSeconds(s.audioSeconds) },
  { label: 'Base Latency', aria: 'Audio context base latency', value: (s) => formatMs(s.baseLatencyMs) },
  { label: 'Output Latency', aria: 'Audio context output latency', value: (s) => formatMs(s.outputLatencyMs) },
];

async function copyResults(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    notifications.show({ color: 'blue', message: 'Results copied.' });
  } catch {
    notifications.show({ color: 'red', message: "I couldn't copy the results." });
  }
}

export function DiagnosticsSection() {
  const list = useSyncExternalStore(padSamples.subscribe, padSamples.list);
  const summary = summarise(list);
  const empty = list.length === 0;
  return (
    <Section title="Pad to Sound Time" data-testid="diagnostics-section"
      description="Press pads in the Studio, then read how long each press took to make a sound. It stays on this device and is cleared when you close the app.">
      {empty ? (
        <Text size="sm" data-testid="latency-status">No presses yet. Open the Studio and tap a few pads, then come back here.</Text>
      ) : (
        <>
          <Text size="sm" data-testid="latency-status">
            {summary.count} {pressWord(summary.count)}. Median press to sound <strong>{formatMs(summary.pressToSoundMs)}</strong>
            {summary.pressToSoundMs > TARGET_MS ? `, above the ${TARGET_MS} ms target.` : `, within the ${TARGET_MS} ms target.`}
          </Text>
          <Table withRowBorders maw={480} aria-label="Pad to sound time, medians" data-testid="latency-table">
            <Table.Tbody>
              {ROWS.map((row) => (
                <Table.Tr key={row.label}>
                  <Table.Th scope="row" aria-label={row.aria}>{row.label}</Table.Th>
                  <Table.Td style={{ textAlign: 'right', fontWeight: 700 }}>{row.value(summary)}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </>
      )}
      <ActionRow label="Pad to Sound Time Actions" placement="section" primaryVariant="default"
        primary={{ id: 'copy-latency', label: 'Copy Results', icon: <Copy size={16} />, disabled: empty,
          disabledReason: 'Press a few pads in the Studio first.', onClick: () => void copyResults(probeReport(summary, navigator.userAgent)) }}
        secondary={{ id: 'clear-latency', label: 'Clear Results', icon: <Trash2 size={16} />, disabled: empty, onClick: () => padSamples.clear() }} />
    </Section>
  );
}
