// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { bottomDistance, markSize } from './shellGeometry';
import { migrateSidebarState, pageTitle } from './RootLayout';
import { destinationsFor, routeTable } from '../routes/routeTable';
import { pageName } from '../startup/App';

describe('root layout', () => {
  it.each([
    [1200, false, 32], [599, false, 28], [390, false, 28], [389, false, null], [430, true, 28], [429, true, null],
  ])('mark at %i px (switcher %s) is %s', (w, sw, size) => {
    expect(markSize(w, sw)).toBe(size);
  });

  it.each([[700, 720, 20], [720.4, 720, 0], [730, 720, 0], [699.5, 720, 21]])('bottom of %s in a %s px window is %s', (b, h, d) => {
    expect(bottomDistance(b, h)).toBe(d);
  });

  it.each([
    ['/studio', 'po32', 'Studio'],
    ['/po33-samples', 'po33', 'PO-33 Samples'],
    ['/studio', 'po33', 'Studio'], // not the active device's, found among all routes
    ['/', 'po32', 'Kestrine'],
    ['/elsewhere', 'po32', 'Kestrine'],
  ] as const)('title of %s with %s active is %s', (path, family, title) => {
    expect(pageTitle(path, destinationsFor(family, routeTable), routeTable)).toBe(title);
  });

  it.each([
    ['desktop-nav-opened=false', 'collapsed'],
    ['a=1; desktop-nav-opened=%22false%22', 'collapsed'],
    ['desktop-nav-opened=true', 'expanded'],
    ['other=1', null],
  ])('cookie %j migrates the sidebar state to %s', (cookie, expected) => {
    localStorage.removeItem('kestrine_sidebar');
    migrateSidebarState(cookie);
    expect(localStorage.getItem('kestrine_sidebar')).toBe(expected);
  });

  it('keeps a stored sidebar state', () => {
    localStorage.setItem('kestrine_sidebar', 'expanded');
    migrateSidebarState('desktop-nav-opened=false');
    expect(localStorage.getItem('kestrine_sidebar')).toBe('expanded');
  });

  it.each([['/', 'home'], ['/studio', 'studio'], ['/po33-samples', 'po33-samples']])('page name of %s is %s', (p, n) => {
    expect(pageName(p)).toBe(n);
  });
});
