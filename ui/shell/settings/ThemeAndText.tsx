// Appearance: the theme picker, the colour-blind palette and the font size.
import { useSyncExternalStore } from 'react';
import { Select, SimpleGrid, SegmentedControl, Stack, Text } from '@mantine/core';
import { ACCESSIBILITY_CHANGED_EVENT, COLORBLIND_PALETTES, ThemePicker, type ColorblindMode } from '@kestrine/themes';
import { Section } from '@kestrine/ui';
import { accessibilityStore } from '../startup/accessibility';
import { trackEvent } from '../usage/trackEvent';

export const themeTextTexts = {
  title: 'Theme and Text',
  intro: 'Choose a visual theme for Kestrine. Each theme has its own colour palette and is designed for extended studio sessions.',
  palette: 'Colour-Blind Palette',
  paletteHelp: 'Adjusts status colours across all themes for different types of colour vision deficiency. Changes apply immediately.',
  fontSize: 'Font Size',
  fontSizeHelp: 'Increases text size throughout the app. Changes apply immediately to all text.',
} as const;

export const FONT_SIZES = [
  { label: 'Default', value: 1 },
  { label: 'Large', value: 1.25 },
  { label: 'Larger', value: 1.5 },
] as const;

const subscribe = (listener: () => void) => accessibilityStore.subscribe(listener);
const snapshot = () => accessibilityStore.getSnapshot();

function announce(): void {
  window.dispatchEvent(new Event(ACCESSIBILITY_CHANGED_EVENT));
}

export function ThemeAndText() {
  const settings = useSyncExternalStore(subscribe, snapshot, snapshot);
  const size = FONT_SIZES.find((s) => s.value === settings.fontScale)?.value ?? 1;
  return (
    <Section title={themeTextTexts.title} variant="flat" data-settings-part="theme-and-text">
      <Stack gap="md">
        <Text>{themeTextTexts.intro}</Text>
        <ThemePicker flat onThemeSelect={(id) => trackEvent('setting_changed', { setting: 'theme', value: id })} />
        <div style={{ containerType: 'inline-size' }}>
          <SimpleGrid type="container" cols={{ base: 1, '560px': 2 }} spacing="md">
            <Select
              label={themeTextTexts.palette} description={themeTextTexts.paletteHelp} allowDeselect={false} size="md"
              data={COLORBLIND_PALETTES.map((p) => ({ value: p.name, label: p.label }))} value={settings.colorblindMode}
              onChange={(value) => {
                if (!value) return;
                accessibilityStore.saveColorblindMode(value as ColorblindMode);
                announce();
              }}
            />
            <Stack gap={4}>
              <Text component="label" id="font-size-label" size="sm" fw={500}>{themeTextTexts.fontSize}</Text>
              <Text size="xs" id="font-size-help" style={{ color: 'var(--ks-text-secondary, var(--mantine-color-dimmed))' }}>{themeTextTexts.fontSizeHelp}</Text>
              <SegmentedControl
                fullWidth size="md" aria-labelledby="font-size-label" aria-describedby="font-size-help"
                data={FONT_SIZES.map((s) => ({ label: s.label, value: String(s.value) }))} value={String(size)}
                onChange={(v) => {
                  accessibilityStore.saveFontScale(Number(v));
                  announce();
                }}
                styles={{ label: { minHeight: 44, display: 'flex', alignItems: 'center', justifyContent: 'center' } }}
              />
            </Stack>
          </SimpleGrid>
        </div>
      </Stack>
    </Section>
  );
}
