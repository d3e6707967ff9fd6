// The application's one accessibility settings store, and what start-up applies from it.
import { AccessibilitySettingsStore, applyBodyClass, applyReduceMotion, getTheme, loadThemeFonts, markColorScheme, THEME_STORAGE_KEY } from '@kestrine/themes';
import { readKey } from '@kestrine/app-services';

export const accessibilityStore = new AccessibilitySettingsStore({ keyPrefix: 'wrenfield_' });

/**
 * Runs while the entry script is evaluated, before anything renders: the theme the first
 * screen shows is prepared (derived tokens, and the enclosure variant for Default; the others
 * when the picker asks for them), and a saved request for reduced motion holds from the first
 * frame rather than only after the next save.
 */
export function prepareThemesAtStart(): void {
  const theme = getTheme(readKey(THEME_STORAGE_KEY));
  // The body's theme class and the scheme mark, which the theme host sets again to the same
  // values: set once the first screen is built they would restyle the whole page once more.
  applyBodyClass(document.body, theme);
  loadThemeFonts(theme);
  markColorScheme(theme);
  applyReduceMotion(accessibilityStore.load().reduceMotion);
}
