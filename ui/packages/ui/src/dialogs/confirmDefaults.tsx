// Defaults for confirmations opened through the application's Mantine modal manager.
import type { CSSProperties } from 'react';
import { Trash2 } from 'lucide-react';
import { LayerZ } from '../layers/LayerZ';
import './dialogs.css';

/** Modal props of every managed confirmation. */
export const confirmModalProps = {
  zIndex: LayerZ.confirm,
  'data-fnw-confirm': '',
  className: 'fnw-confirm',
} as const;

export const DANGER_FILL = 'var(--ks-danger-fill, var(--mantine-color-red-9))';

/** Confirm-button props of a dangerous confirmation: the danger fill, white text, a trash icon. */
export function dangerConfirmProps() {
  return {
    style: { backgroundColor: DANGER_FILL, color: '#ffffff' } as CSSProperties,
    leftSection: <Trash2 size={16} />,
    'data-fnw-destructive': '',
  };
}

export interface SafeAreaOptions {
  bottom?: boolean;
}

const INNER = 'var(--mb-padding, var(--mantine-spacing-md))';
const TOP = 'var(--fnw-safe-top-override, env(safe-area-inset-top, 0px))';
const BOTTOM = 'var(--fnw-safe-bottom-override, max(env(safe-area-inset-bottom, 0px), var(--ks-safe-area-bottom, 0px)))';
const LEFT = 'var(--fnw-safe-left-override, env(safe-area-inset-left, 0px))';
const RIGHT = 'var(--fnw-safe-right-override, env(safe-area-inset-right, 0px))';

/** Mantine Modal styles that keep the header, sides and (optionally) body clear of the safe areas. */
export function modalSafeAreaStyles({ bottom = true }: SafeAreaOptions = {}) {
  return {
    header: { paddingTop: `calc(${INNER} + ${TOP})` },
    content: { paddingLeft: LEFT, paddingRight: RIGHT },
    ...(bottom ? { body: { paddingBottom: `calc(${INNER} + ${BOTTOM})` } } : {}),
  };
}

export function drawerSafeAreaStyles({ bottom = false }: SafeAreaOptions = {}) {
  return {
    content: { paddingLeft: LEFT, paddingRight: RIGHT, ...(bottom ? { paddingBottom: BOTTOM } : {}) },
  };
}
