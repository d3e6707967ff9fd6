// The application's one accessibility settings store, and what start-up applies from it.
import { AccessibilitySettingsStore, applyReduceMotion, getTheme, THEME_STORAGE_KEY } from '@kestrine/themes';
import { readKey } from '@kestrine/app-services';

export const accessibilityStore = new AccessibilitySettingsStore({ keyPrefix: 'wrenfield_' });

/**
 * Runs while the entry script is evaluated, before anything renders: the theme the first
 * screen shows is prepared (derived tokens, and the enclosure variant for Default; the others
 * when the picker asks for them), and a saved request for reduced motion holds from the first
 * frame rather than only after the next save.
 */
export function prepareThemesAtStart(): void {
  getTheme(readKey(THEME_STORAGE_KEY));
  applyReduceMotion(accessibilityStore.load().reduceMotion);
}
