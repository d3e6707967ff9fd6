// The application-wide keyboard shortcuts, through the component library's hotkey matcher.
// Keys typed into text fields, text areas, selection lists and editable text are not shortcuts.
import { getHotkeyHandler } from '@mantine/hooks';

export const OPEN_SHORTCUTS_EVENT = 'po32-open-shortcuts';

/** Asks the application component to open the shortcuts dialog. */
export function openShortcuts(): void {
  window.dispatchEvent(new Event(OPEN_SHORTCUTS_EVENT));
}

const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable) return true;
  return tag === 'INPUT' && !NON_TEXT_INPUTS.has((target as HTMLInputElement).type);
}

export interface HotkeyActions {
  /** "?" (counted as a usage event) or F1. */
  openShortcuts: (via: '?' | 'F1') => void;
  toggleScheme: () => void;
  go: (path: string) => void;
  /** mod+z and mod+shift+z: the Studio's undo and redo, wherever the user is. */
  undo: () => void;
  redo: () => void;
}

export const NAVIGATION_HOTKEYS: ReadonlyArray<[string, string]> = [
  ['mod+,', '/settings'],
  ['mod+9', '/settings'],
  ['mod+1', '/studio'],
  ['mod+2', '/transfer'],
  ['mod+3', '/library'],
];

/** One keydown handler for the whole window. */
export function appHotkeyHandler(actions: HotkeyActions): (event: KeyboardEvent) => void {
  const handler = getHotkeyHandler([
    ['mod+J', () => actions.toggleScheme()],
    // "?" needs Shift on most layouts and none on some.
    ['shift+?', () => actions.openShortcuts('?')],
    ['?', () => actions.openShortcuts('?')],
    ['F1', () => actions.openShortcuts('F1')],
    ['mod+Z', () => actions.undo()],
    ['mod+shift+Z', () => actions.redo()],
    ...NAVIGATION_HOTKEYS.map(([keys, path]): [string, () => void] => [keys, () => actions.go(path)]),
  ]);
  return (event) => {
    if (event.defaultPrevented || isTypingTarget(event.target)) return;
    handler(event as unknown as React.KeyboardEvent<HTMLElement>);
  };
}
