// Turning a theme into what the document shows: one colour scheme's token map and the
// body class. Screens never ask which theme is active; they read the tokens.
import type { Theme, TokenMap } from './types';

export type Scheme = 'light' | 'dark';

/** The scheme a theme is shown in: its own when fixed, else the user's choice. */
export function effectiveScheme(theme: Theme, chosen: Scheme): Scheme {
  const rule = theme.metadata.colorScheme;
  return rule === 'auto' ? chosen : rule;
}

/** Shared tokens, then the scheme's (which win). */
export function tokensFor(theme: Theme, scheme: Scheme): TokenMap {
  return { ...theme.cssVariables.variables, ...theme.cssVariables[scheme] };
}

const THEME_CLASS = /^theme-/;

/** Puts the theme's class on the body, removing any other theme's. */
export function applyBodyClass(body: HTMLElement, theme: Theme): void {
  for (const cls of [...body.classList]) {
    if (THEME_CLASS.test(cls) && cls !== theme.bodyClassName) body.classList.remove(cls);
  }
  if (theme.bodyClassName) body.classList.add(theme.bodyClassName);
}

/** The family a font stack leads with, unquoted. */
function leadingFamily(stack: string | undefined): string | null {
  const m = /^\s*(?:"([^"]+)"|'([^']+)'|([^,]+))/.exec(stack ?? '');
  const name = (m?.[1] ?? m?.[2] ?? m?.[3] ?? '').trim();
  return name || null;
}

/**
 * Asks for the faces the theme's text is set in while the page is still starting: an engine
 * starts each download only when layout first meets the face, and the first screen would
 * then wait for the fonts after it has been built. Families the application doesn't ship
 * match no face and load nothing.
 */
export function loadThemeFonts(theme: Theme, fonts: Pick<FontFaceSet, 'load'> | undefined = globalThis.document?.fonts): void {
  if (!fonts || typeof fonts.load !== 'function') return;
  const t = theme.theme;
  const wanted = new Map<string, string>();
  const want = (stack: string | undefined, weight: string | number) => {
    const family = leadingFamily(stack);
    if (family && !wanted.has(family)) wanted.set(family, `${weight} 1em "${family}"`);
  };
  want(t.fontFamily, 400);
  want(t.headings?.fontFamily ?? t.fontFamily, t.headings?.fontWeight ?? 700);
  want(t.fontFamilyMonospace, 400);
  for (const font of wanted.values()) {
    try {
      fonts.load(font).catch(() => {});
    } catch {
      // A font the engine can't parse is drawn when layout meets it, as before.
    }
  }
}
