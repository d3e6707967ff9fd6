// The keyboard shortcuts table, its search, and how keys read on each platform.
import { plural } from '@kestrine/ui';

export type ShortcutCategory = 'Global' | 'Studio' | 'Navigation';

export interface Shortcut {
  keys: string[];
  description: string;
  category: ShortcutCategory;
}

export const SHORTCUT_CATEGORIES: readonly ShortcutCategory[] = ['Global', 'Studio', 'Navigation'];

export const SHORTCUTS: readonly Shortcut[] = [
  { keys: ['?', 'F1'], description: 'Open keyboard shortcuts reference', category: 'Global' },
  { keys: ['Cmd+,', 'Ctrl+,'], description: 'Open Settings', category: 'Global' },
  { keys: ['Esc'], description: 'Close modal or cancel action', category: 'Global' },
  { keys: ['Cmd+Z', 'Ctrl+Z'], description: 'Undo last action', category: 'Global' },
  { keys: ['Cmd+Shift+Z', 'Ctrl+Shift+Z'], description: 'Redo last undone action', category: 'Global' },
  { keys: ['Cmd+J', 'Ctrl+J'], description: 'Toggle light/dark theme', category: 'Global' },
  { keys: ['Space'], description: 'Play/stop the sequencer', category: 'Studio' },
  { keys: ['P'], description: 'Preview the edited sound (at the current morph)', category: 'Studio' },
  { keys: ['Cmd+1', 'Ctrl+1'], description: 'Go to Studio', category: 'Navigation' },
  { keys: ['Cmd+2', 'Ctrl+2'], description: 'Go to Transfer', category: 'Navigation' },
  { keys: ['Cmd+3', 'Ctrl+3'], description: 'Go to Library', category: 'Navigation' },
  { keys: ['Cmd+9', 'Ctrl+9'], description: 'Go to Settings', category: 'Navigation' },
];

/** A Mac platform: its name in upper case contains "MAC". */
export function isMacPlatform(platform: string): boolean {
  return platform.toUpperCase().includes('MAC');
}

/** Matches on the description and every key variant, shown or hidden; a blank query matches all. */
export function searchShortcuts(query: string, list: readonly Shortcut[] = SHORTCUTS): Shortcut[] {
  const q = query.trim().toLowerCase();
  if (q.length === 0) return [...list];
  return list.filter((s) => s.description.toLowerCase().includes(q) || s.keys.some((k) => k.toLowerCase().includes(q)));
}

/** The keys a platform shows: the other platform's variants hidden, Cmd or Ctrl in its own word. */
export function shownKeys(keys: readonly string[], platform: string): string[] {
  const mac = isMacPlatform(platform);
  return keys
    .filter((k) => (mac ? !k.includes('Ctrl+') : !k.includes('Cmd+')))
    .map((k) => k.replace(/\b(Cmd|Ctrl)\b/g, mac ? 'Cmd' : 'Ctrl'));
}

export function countText(n: number): string {
  return `${plural(n, 'shortcut')} found`;
}
