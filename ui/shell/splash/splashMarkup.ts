// The splash's inner markup, shared by the static copy in "index.html" (written at build
// time) and the component that takes over from it, so the two never differ.

export interface SplashConfig {
  name: string;
  glyph: string;
  accent: string;
  minMs: number;
  barAfterMs: number;
  timeoutMs: number;
}

const POSITIONS = [21, 40.3, 59.7, 79];

/** A 4 by 4 grid of rings with one filled disc in the accent colour. */
export function gridGlyph(accent: string): string {
  const parts: string[] = [];
  for (const y of POSITIONS) {
    for (const x of POSITIONS) {
      parts.push(x === 59.7 && y === 59.7
        ? `<circle cx="${x}" cy="${y}" r="8.7" fill="${accent}"/>`
        : `<circle cx="${x}" cy="${y}" r="6.5" fill="none" stroke="#fff" stroke-width="4.5"/>`);
    }
  }
  return parts.join('');
}

export const APP_SPLASH: SplashConfig = {
  name: 'Kestrine',
  glyph: gridGlyph('#17b5cf'),
  accent: '#17B5CF',
  minMs: 400,
  barAfterMs: 600,
  timeoutMs: 20000,
};

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

const COLOR_FUNCTION = /^(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\([^()]*\)$/i;

/** The accent if it is a colour the splash accepts, else white. */
export function safeAccent(accent: string): string {
  const a = accent.trim();
  if (/^#[0-9a-fA-F]{3,8}$/.test(a) || COLOR_FUNCTION.test(a) || /^[a-zA-Z]+$/.test(a)) return a;
  return '#FFFFFF';
}

function tile(glyph: string, n: string): string {
  const id = (s: string) => `fnws${n}-${s}`;
  return `<svg viewBox="0 0 100 100" aria-hidden="true" focusable="false"><defs>`
    + `<filter id="${id('shadow')}" x="-20%" y="-20%" width="140%" height="140%"><feDropShadow dx="0" dy="1.2" stdDeviation="1.4" flood-color="#000" flood-opacity=".35"/></filter>`
    + `<linearGradient id="${id('base')}" x1="0" y1="0" x2=".35" y2="1"><stop offset="0" stop-color="#4a4d55"/><stop offset=".55" stop-color="#25272c"/><stop offset="1" stop-color="#121316"/></linearGradient>`
    + `<radialGradient id="${id('tint')}" cx=".75" cy="1.05" r=".6"><stop offset="0" stop-color="#9fb4d6" stop-opacity=".16"/><stop offset="1" stop-color="#9fb4d6" stop-opacity="0"/></radialGradient>`
    + `<linearGradient id="${id('sheen')}" x1="0" y1="0" x2="1" y2="1"><stop offset=".34" stop-color="#fff" stop-opacity="0"/><stop offset=".4" stop-color="#fff" stop-opacity=".07"/><stop offset=".5" stop-color="#fff" stop-opacity="0"/></linearGradient>`
    + `<radialGradient id="${id('top')}" cx=".3" cy="-.05" r=".75"><stop offset="0" stop-color="#fff" stop-opacity=".26"/><stop offset=".7" stop-color="#fff" stop-opacity="0"/></radialGradient>`
    + `<linearGradient id="${id('rim')}" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#fff" stop-opacity=".7"/><stop offset=".35" stop-color="#fff" stop-opacity=".18"/><stop offset=".8" stop-color="#fff" stop-opacity=".12"/><stop offset="1" stop-color="#fff" stop-opacity=".35"/></linearGradient>`
    + `<filter id="${id('glyph')}" x="-10%" y="-10%" width="120%" height="120%"><feDropShadow dx="0" dy=".6" stdDeviation=".6" flood-color="#000" flood-opacity=".45"/></filter>`
    + `</defs>`
    + `<rect width="100" height="100" rx="22" fill="#121316" filter="url(#${id('shadow')})"/>`
    + `<rect width="100" height="100" rx="22" fill="url(#${id('base')})"/>`
    + `<rect width="100" height="100" rx="22" fill="url(#${id('tint')})"/>`
    + `<rect width="100" height="100" rx="22" fill="url(#${id('sheen')})"/>`
    + `<rect width="100" height="100" rx="22" fill="url(#${id('top')})"/>`
    + `<rect x=".5" y=".5" width="99" height="99" rx="21.5" fill="none" stroke="url(#${id('rim')})" stroke-width="1"/>`
    + `<g filter="url(#${id('glyph')})">${glyph}</g></svg>`;
}

// The system font differs by engine and platform; a fixed text length keeps the words
// inside the box whatever face draws them.
const LOCKUP = '<svg viewBox="0 0 172 22" role="img" aria-label="Fenwright Studio"><text x="86" y="16" text-anchor="middle" textLength="168" lengthAdjust="spacingAndGlyphs" fill="#8A8A90" font-size="13" font-family="system-ui, sans-serif" font-weight="600">FENWRIGHT STUDIO</text></svg>';

/** Inner markup of the splash for a configuration; `n` keeps its SVG ids unique. */
export function splashInnerHtml(config: SplashConfig, n: string): string {
  const name = escapeHtml(config.name);
  return `<div class="fnw-splash__tile">${tile(config.glyph, n)}</div>`
    + `<div class="fnw-splash__words"><p class="fnw-splash__name">${name}</p>`
    + `<div class="fnw-splash__bar" aria-hidden="true"><div class="fnw-splash__track"><div class="fnw-splash__block"></div></div></div>`
    + `<div class="fnw-splash__status" role="status" aria-live="polite">Loading ${name}</div></div>`
    + `<div class="fnw-splash__lockup">${LOCKUP}</div>`;
}

/** The static splash element written into "index.html". */
export function staticSplashHtml(config: SplashConfig = APP_SPLASH): string {
  return `<div id="fnw-splash-static" class="fnw-splash" style="--fnw-splash-accent:${safeAccent(config.accent)};--fnw-splash-bar-delay:${config.barAfterMs}ms" aria-busy="true">`
    + splashInnerHtml(config, 'static')
    + '</div>';
}
