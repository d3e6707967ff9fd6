import { describe, expect, it } from 'vitest';
import { barStateAt, leaveTime } from './splashTiming';
import { escapeHtml, safeAccent, splashInnerHtml, staticSplashHtml, APP_SPLASH } from './splashMarkup';

describe('splash timing', () => {
  it.each([
    ['first render at 100 ms: no bar yet', 100, { modifier: '', resumeDelayMs: null }],
    ['at 600 ms the fade just begins', 600, { modifier: 'fnw-splash--bar-resume', resumeDelayMs: -0 }],
    ['at 700 ms it resumes 100 ms in', 700, { modifier: 'fnw-splash--bar-resume', resumeDelayMs: -100 }],
    ['at 800 ms the bar is fully shown', 800, { modifier: 'fnw-splash--bar', resumeDelayMs: null }],
  ])('%s', (_n, t, expected) => {
    expect(barStateAt(t, 600)).toEqual(expected);
  });

  it.each([
    ['ready at 150 ms leaves at 400 ms', 150, 400],
    ['ready at 700 ms leaves at once', 700, 700],
  ])('%s', (_n, readyAt, expected) => {
    expect(leaveTime(readyAt, 400)).toBe(expected);
  });
});

describe('splash markup', () => {
  it.each([
    ['#17B5CF', '#17B5CF'], ['#abc', '#abc'], ['rgb(1, 2, 3)', 'rgb(1, 2, 3)'], ['oklch(0.7 0.1 200)', 'oklch(0.7 0.1 200)'],
    ['teal', 'teal'], ['red;background:url(x)', '#FFFFFF'], ['#12', '#FFFFFF'], ['expression(alert(1))', '#FFFFFF'],
  ])('accent %s becomes %s', (accent, expected) => {
    expect(safeAccent(accent)).toBe(expected);
  });

  it('escapes the name and announces it', () => {
    expect(escapeHtml('a&b<c>"d"')).toBe('a&amp;b&lt;c&gt;&quot;d&quot;');
    const html = splashInnerHtml({ ...APP_SPLASH, name: 'K<1>' }, '7');
    expect(html).toContain('Loading K&lt;1&gt;');
    expect(html).toContain('fnws7-base');
    expect(html).not.toContain('fnwsstatic');
  });

  it('writes the static element with its accent, bar delay and the grid glyph', () => {
    const html = staticSplashHtml();
    expect(html.startsWith('<div id="fnw-splash-static" class="fnw-splash" style="--fnw-splash-accent:#17B5CF;--fnw-splash-bar-delay:600ms" aria-busy="true">')).toBe(true);
    expect(html.match(/<circle /g)).toHaveLength(16);
    expect(html).toContain('<circle cx="59.7" cy="59.7" r="8.7" fill="#17b5cf"/>');
  });
});
