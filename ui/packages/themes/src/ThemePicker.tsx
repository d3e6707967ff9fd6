// The theme picker: the active theme at a glance, "Change Theme" opening the chooser of
// all nine, and the light-or-dark control for themes that follow the user's choice.
import { useState } from 'react';
import { Badge, Box, Button, Group, Modal, Paper, SimpleGrid, Stack, Text, ThemeIcon, UnstyledButton } from '@mantine/core';
import { Check, Moon, Palette, Sun, SunMoon } from 'lucide-react';
import { useTheme } from './ThemeContext';
import { LightDarkControl } from './LightDarkControl';
import type { ColorSchemeRule, Theme } from './types';

const SCHEME_TEXT: Record<ColorSchemeRule, string> = { light: 'Light', dark: 'Dark', auto: 'Light and Dark' };

export function SchemeBadge({ scheme }: { scheme: ColorSchemeRule }) {
  const Icon = scheme === 'light' ? Sun : scheme === 'dark' ? Moon : SunMoon;
  return (
    <Badge variant="light" color="gray" size="sm" leftSection={<Icon size={12} aria-hidden />} style={{ flexShrink: 0 }}>
      {SCHEME_TEXT[scheme]}
    </Badge>
  );
}

function Swatches({ theme }: { theme: Theme }) {
  return (
    <Group gap={4} wrap="nowrap" aria-hidden>
      {theme.metadata.swatchColors.map((c, i) => (
        <Box key={i} w={20} h={20} style={{ background: c, borderRadius: 4, border: '1px solid rgba(134, 142, 150, 0.3)', flexShrink: 0 }} />
      ))}
    </Group>
  );
}

// Dynamic viewport units where the engine has them, plain ones elsewhere.
const CHOOSER_MAX_H = typeof CSS !== 'undefined' && CSS.supports?.('height', '1dvh') ? 'min(90dvh, 760px)' : 'min(90vh, 760px)';

export interface ThemeChooserProps {
  opened: boolean;
  onClose: () => void;
  onThemeSelect?: (id: string) => void;
}

export function ThemeChooser({ opened, onClose, onThemeSelect }: ThemeChooserProps) {
  const { activeTheme, setThemeId, availableThemes } = useTheme();
  return (
    <Modal
      opened={opened}
      onClose={onClose}
      centered
      size="xl"
      title={<Group gap={8} wrap="nowrap"><Palette size={20} aria-hidden /><Text fw={700}>Choose a Theme</Text></Group>}
      closeButtonProps={{ 'aria-label': 'Close Theme Chooser', style: { width: 48, height: 48, minWidth: 48, minHeight: 48 } }}
      styles={{
        content: { maxHeight: CHOOSER_MAX_H, display: 'flex', flexDirection: 'column' },
        body: { overflowY: 'auto', flex: 1, paddingBottom: 0 },
      }}
    >
      <SimpleGrid cols={{ base: 1, xs: 2, sm: 3 }} spacing="sm">
        {availableThemes.map((t) => {
          const active = t.metadata.id === activeTheme.metadata.id;
          return (
            <UnstyledButton
              key={t.metadata.id}
              aria-label={`Select ${t.metadata.name} theme`}
              aria-pressed={active}
              data-theme-id={t.metadata.id}
              onClick={() => {
                setThemeId(t.metadata.id);
                onThemeSelect?.(t.metadata.id);
              }}
              style={{
                position: 'relative', minHeight: 90, padding: 12, borderRadius: 'var(--mantine-radius-default)', minWidth: 0,
                border: `2px solid ${active ? 'var(--mantine-primary-color-filled)' : 'var(--mantine-color-default-border)'}`,
              }}
            >
              {active && (
                <ThemeIcon radius="xl" size={22} style={{ position: 'absolute', top: 6, right: 6 }} aria-hidden>
                  <Check size={14} />
                </ThemeIcon>
              )}
              <Stack gap={6}>
                <Group gap={6} wrap="nowrap" pr={active ? 24 : 0} style={{ minWidth: 0 }}>
                  <Text fw={700} size="sm" truncate="end" style={{ minWidth: 0 }}>{t.metadata.name}</Text>
                  <SchemeBadge scheme={t.metadata.colorScheme} />
                </Group>
                <Text size="xs" c="dimmed" lineClamp={2}>{t.metadata.description}</Text>
                <Swatches theme={t} />
              </Stack>
            </UnstyledButton>
          );
        })}
      </SimpleGrid>
      <Box style={{ position: 'sticky', bottom: 0, background: 'var(--mantine-color-body)', padding: '12px 0 16px', display: 'flex', justifyContent: 'flex-end' }}>
        <Button variant="filled" leftSection={<Check size={16} aria-hidden />} onClick={onClose} data-fnw-theme-picker-done="">
          Done
        </Button>
      </Box>
    </Modal>
  );
}

export interface ThemePickerProps {
  onThemeSelect?: (id: string) => void;
  flat?: boolean;
}

export function ThemePicker({ onThemeSelect, flat = false }: ThemePickerProps) {
  const { activeTheme } = useTheme();
  const [open, setOpen] = useState(false);
  const auto = activeTheme.metadata.colorScheme === 'auto';
  return (
    <Paper
      data-fnw-theme-picker=""
      data-flat={flat ? '' : undefined}
      withBorder={!flat}
      p={flat ? 0 : 'md'}
      shadow={flat ? undefined : 'xs'}
      style={flat ? { background: 'transparent', boxShadow: 'none', border: 'none' } : undefined}
    >
      <Stack gap="md">
        <Group data-fnw-theme-picker-row="" wrap="wrap" gap="md" justify="space-between" align="center">
          <Stack gap={4} style={{ minWidth: 0, flex: '1 1 16rem' }}>
            <Group gap={8} wrap="wrap">
              <Swatches theme={activeTheme} />
              <Text fw={700}>{activeTheme.metadata.name}</Text>
              <SchemeBadge scheme={activeTheme.metadata.colorScheme} />
            </Group>
            <Text size="sm" c="dimmed">{activeTheme.metadata.description}</Text>
          </Stack>
          <Button
            variant="default"
            leftSection={<Palette size={16} aria-hidden />}
            onClick={() => setOpen(true)}
            data-fnw-theme-picker-button=""
            styles={{ root: { minHeight: 'max(var(--ks-control-h, 36px), 44px)', height: 'auto' }, label: { whiteSpace: 'normal' } }}
          >
            Change Theme
          </Button>
        </Group>
        {auto && (flat ? (
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <LightDarkControl />
          </SimpleGrid>
        ) : <LightDarkControl />)}
      </Stack>
      <ThemeChooser opened={open} onClose={() => setOpen(false)} onThemeSelect={onThemeSelect} />
    </Paper>
  );
}
