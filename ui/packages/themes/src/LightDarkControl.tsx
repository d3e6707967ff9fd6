// The light-or-dark choice: a segmented control while its labels fit in a row or a column,
// otherwise a drop-down list. Widths are measured, so longer translations still fit.
import { useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Box, Group, SegmentedControl, Select, Stack, Text, useMantineColorScheme, type MantineColorScheme } from '@mantine/core';
import { Monitor, Moon, Sun } from 'lucide-react';

export type LightDarkLayout = 'inline' | 'stacked' | 'select';

const OPTIONS: Array<{ value: MantineColorScheme; label: string; icon: (size: number) => ReactNode }> = [
  { value: 'auto', label: 'System', icon: (s) => <Monitor size={s} aria-hidden /> },
  { value: 'light', label: 'Light', icon: (s) => <Sun size={s} aria-hidden /> },
  { value: 'dark', label: 'Dark', icon: (s) => <Moon size={s} aria-hidden /> },
];

/** The layout for a root W px wide whose option labels measure `labelWidths`. */
export function lightDarkLayout(W: number, labelWidths: number[]): LightDarkLayout {
  if (!(W > 0)) return 'inline';
  const n = 3;
  const room = (W - 8) / n - 1;
  const r = Math.max(0, ...labelWidths) + 22;
  if (r + 20 <= room) return 'inline';
  if (Math.max(r, 34) <= room) return 'stacked';
  return 'select';
}

export function LightDarkControl() {
  const { colorScheme, setColorScheme } = useMantineColorScheme();
  const labelId = useId();
  const rootRef = useRef<HTMLDivElement>(null);
  const measureRef = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState<LightDarkLayout>('inline');

  // Sizes come from the resize observer's own entries, so measuring never forces a layout
  // of its own (a theme switch already lays out the whole page).
  useLayoutEffect(() => {
    const root = rootRef.current;
    const probe = measureRef.current;
    if (!root || !probe || typeof ResizeObserver === 'undefined') return undefined;
    const widths = new Map<Element, number>();
    const width = (e: ResizeObserverEntry) => e.borderBoxSize?.[0]?.inlineSize ?? e.contentRect.width;
    const ro = new ResizeObserver((entries) => {
      for (const e of entries) widths.set(e.target, width(e));
      const labels = [...probe.children].map((el) => widths.get(el) ?? 0);
      setLayout(lightDarkLayout(widths.get(root) ?? 0, labels));
    });
    ro.observe(root);
    for (const el of probe.children) ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const choose = (value: string | null) => {
    if (value) setColorScheme(value as MantineColorScheme);
  };
  const current = OPTIONS.find((o) => o.value === colorScheme) ?? OPTIONS[0];

  return (
    <Box ref={rootRef} data-fnw-theme-mode="" data-layout={layout} style={{ position: 'relative', minWidth: 0 }}>
      <Text id={labelId} fw={700} size="sm" mb={6}>Light or Dark</Text>
      <div ref={measureRef} aria-hidden style={{ position: 'absolute', visibility: 'hidden', pointerEvents: 'none', height: 0, overflow: 'hidden', whiteSpace: 'nowrap' }}>
        {OPTIONS.map((o) => (
          <span key={o.value} style={{ display: 'inline-block', fontSize: 'var(--mantine-font-size-sm)', fontWeight: 500 }}>{o.label}</span>
        ))}
      </div>
      {layout === 'select' ? (
        <Select
          aria-labelledby={labelId}
          data={OPTIONS.map((o) => ({ value: o.value, label: o.label }))}
          value={current.value}
          onChange={choose}
          allowDeselect={false}
          leftSection={current.icon(16)}
        />
      ) : (
        <SegmentedControl
          fullWidth
          data-fnw-nowrap=""
          aria-labelledby={labelId}
          value={current.value}
          onChange={choose}
          data={OPTIONS.map((o) => ({
            value: o.value,
            label: layout === 'inline'
              ? <Group gap={6} wrap="nowrap" justify="center" mih={44}>{o.icon(14)}<span>{o.label}</span></Group>
              : <Stack gap={2} align="center" justify="center" mih={44}>{o.icon(14)}<span>{o.label}</span></Stack>,
          }))}
        />
      )}
    </Box>
  );
}
