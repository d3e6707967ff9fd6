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
