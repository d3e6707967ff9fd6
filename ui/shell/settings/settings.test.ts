import { describe, expect, it } from 'vitest';
import { openSectionFromUrl, queryFor } from './settingsUrl';
import { snapshotName } from './demoKitName';
import { settingsSections } from './settingsSections';

const sections = settingsSections({ beta: false, desktop: true });

describe('the open section from the URL', () => {
  it.each([
    ['the list', '', null, null],
    ['a section by id', 'page=about', 'about', null],
    ['an id in another case, trimmed', 'page=%20ABOUT%20', 'about', 'page=about'],
    ['an alias', 'page=preferences', 'appearance', 'page=appearance'],
    ['the older tab name', 'tab=help', 'support', 'page=support'],
    ['"preferences" in tab means the list', 'tab=preferences', null, ''],
    ['page wins over tab, which is dropped', 'page=devices&tab=about', 'devices', 'page=devices'],
    ['an unknown page shows the list', 'page=nowhere', null, ''],
    ['a hidden section is not openable', 'page=diagnostics', null, ''],
    ['other keys stay', 'page=x&item=y', null, 'item=y'],
  ])('%s', (_n, search, id, rewrite) => {
    const open = openSectionFromUrl(new URLSearchParams(search), sections);
    expect(open.id).toBe(id);
    expect(open.rewrite?.toString() ?? null).toBe(rewrite);
  });

  it('Diagnostics opens in beta tester mode', () => {
    expect(openSectionFromUrl(new URLSearchParams('page=diagnostics'), settingsSections({ beta: true, desktop: true })).id).toBe('diagnostics');
  });

  it('the new query drops tab and sets or drops page', () => {
    expect(queryFor(new URLSearchParams('tab=x&item=y'), 'studio').toString()).toBe('item=y&page=studio');
    expect(queryFor(new URLSearchParams('page=studio'), null).toString()).toBe('');
  });

  it('seven sections in order, the Studio line by platform', () => {
    expect(sections.map((s) => s.id)).toEqual(['appearance', 'devices', 'studio', 'support', 'diagnostics', 'privacy', 'about']);
    expect(sections[2].detail).toBe('Demo kit and exports');
    expect(settingsSections({ beta: false, desktop: false })[2].detail).toBe('Demo kit');
  });
});

describe('the name saved before the demo kit', () => {
  it.each([
    [new Date(2025, 2, 7, 9, 5), 'Before Demo Kit', 'Before Demo Kit 7 Mar 2025, 09:05'],
    [new Date(2026, 11, 31, 23, 59), 'Before Demo Kit', 'Before Demo Kit 31 Dec 2026, 23:59'],
    [new Date(2025, 0, 1, 0, 0), 'Kit 2', 'Kit 2, 1 Jan 2025, 00:00'],
  ])('%s', (date, prefix, name) => {
    expect(snapshotName(date, prefix)).toBe(name);
  });
});
