// The application's one accessibility settings store, and what start-up applies from it.
import { AccessibilitySettingsStore, applyReduceMotion, prepareThemeList } from '@kestrine/themes';

export const accessibilityStore = new AccessibilitySettingsStore({ keyPrefix: 'wrenfield_' });

/**
 * Runs while the entry script is evaluated, before anything renders: the theme list is
 * prepared (derived tokens, then the enclosure variant), and a saved request for reduced
 * motion holds from the first frame rather than only after the next save.
 */
export function prepareThemesAtStart(): void {
  prepareThemeList();
  applyReduceMotion(accessibilityStore.load().reduceMotion);
}
