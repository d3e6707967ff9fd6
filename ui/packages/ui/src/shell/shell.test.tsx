// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { render, screen, fireEvent, act } from '@testing-library/react';
import { classifySize, type SizeState } from './sizeClass';
import { collapsible, headerActions, moreDividerIndex, navKind, railList, shortcutText, sidebarGroups, type Destination, type ShellAction } from './destinations';
import { editNote, fitTabs, keepTabs, maxPins, saveReason, visibleTabs } from './tabFitting';
import { normalisePinnedIds, parseStoredPins } from './usePinnedShortcuts';
import { Section, FlatSurface, SurfaceReset, sectionHeadingLevel } from './Section';
import { SizeClassContext } from './sizeClass';
import { helpSiteMap, lookupByPath } from './helpSiteMap';
import { guideLabel, standardHeaderActions } from './standardHeaderActions';
import { ContextualHelpProvider, useContextualHelp, useHelpContent, useHelpTarget } from './contextualHelp';

const d = (id: string, extra: Partial<Destination> = {}): Destination => ({ id, label: id.toUpperCase(), ...extra });

describe('classifySize', () => {
  // Each row resizes the previous row's window.
  const sweep: Array<[number, number, SizeState]> = [
    [590, 800, { sizeClass: 'compact', short: false }],
    [605, 800, { sizeClass: 'compact', short: false }],
    [608, 800, { sizeClass: 'medium', short: false }],
    [595, 800, { sizeClass: 'medium', short: false }],
    [591, 800, { sizeClass: 'compact', short: false }],
    [848, 800, { sizeClass: 'expanded', short: false }],
    [835, 800, { sizeClass: 'expanded', short: false }],
    [831, 800, { sizeClass: 'medium', short: false }],
    [2000, 800, { sizeClass: 'expanded', short: false }],
    [300, 800, { sizeClass: 'compact', short: false }],
    [900, 470, { sizeClass: 'expanded', short: true }],
    [900, 485, { sizeClass: 'expanded', short: true }],
    [900, 488, { sizeClass: 'expanded', short: false }],
    [900, 475, { sizeClass: 'expanded', short: false }],
    [900, 471, { sizeClass: 'expanded', short: true }],
    [400, 450, { sizeClass: 'compact', short: false }], // portrait is never short
  ];
  it('follows a resize sweep with 8 px hysteresis', () => {
    let prev: SizeState | undefined;
    for (const [w, h, expected] of sweep) {
      prev = classifySize(w, h, prev);
      expect([w, h, prev]).toEqual([w, h, expected]);
    }
  });

  it.each([
    [599, 800, 'compact', false], [600, 800, 'medium', false], [839, 800, 'medium', false], [840, 800, 'expanded', false],
    [900, 479, 'expanded', true], [900, 480, 'expanded', false], [900, 0, 'expanded', false],
  ] as const)('without history %i x %i is %s (short %s)', (w, h, cls, short) => {
    expect(classifySize(w, h)).toEqual({ sizeClass: cls, short });
  });
});

describe('navigation lists', () => {
  const eight = [d('p', { prominent: true }), ...'abcdefg'.split('').map((x) => d(x)), d('bin', { placement: 'foot' })];

  it('rail with eight destinations: the prominent one, five chosen by pins, then "All"', () => {
    expect(railList(eight, ['g', 'zz', 'b', 'g'], ['a'])).toEqual({ items: [eight[0], eight[7], eight[2], eight[1], eight[3], eight[4]], showAll: true });
    expect(railList(eight.slice(1, 8))).toEqual({ items: eight.slice(1, 8), showAll: false });
  });

  it('sidebar: prominent group, "Pinned" in destination order, then sections without the pins', () => {
    const list = [d('s', { section: 'PO-32' }), d('t', { section: 'PO-32' }), d('n', { section: 'Community' }), d('x', { section: 'App' }), d('top', { prominent: true }), d('bin', { placement: 'foot', section: 'App' })];
    const groups = sidebarGroups(list, ['PO-32', 'Community', 'App'], ['x', 's']);
    expect(groups.map((g) => [g.label, g.items.map((i) => i.id)])).toEqual([
      [null, ['top']], ['Pinned', ['s', 'x']], ['PO-32', ['t']], ['Community', ['n']],
    ]);
  });

  it.each([
    [{ sizeClass: 'compact', short: true }, 'rail', false, 'rail'],
    [{ sizeClass: 'compact', short: false }, 'rail', false, 'tabs'],
    [{ sizeClass: 'medium', short: false }, 'rail', false, 'rail'],
    [{ sizeClass: 'medium', short: false }, 'sidebar', false, 'sidebar'],
    [{ sizeClass: 'expanded', short: false }, 'rail', true, 'rail'],
    [{ sizeClass: 'expanded', short: false }, 'rail', false, 'sidebar'],
  ] as const)('%o with medium %s, collapsed %s: %s', (size, medium, collapsed, kind) => {
    expect(navKind(size, medium, collapsed)).toBe(kind);
  });

  it('offers the collapse toggle only where a sidebar can show', () => {
    expect(collapsible({ sizeClass: 'expanded', short: false }, 'rail')).toBe(true);
    expect(collapsible({ sizeClass: 'expanded', short: true }, 'rail')).toBe(false);
    expect(collapsible({ sizeClass: 'medium', short: false }, 'rail')).toBe(false);
    expect(collapsible({ sizeClass: 'medium', short: false }, 'sidebar')).toBe(true);
  });

  it.each([
    [{ keys: 'Mod+1' }, 'linux', { keys: 'Control+1', label: 'Ctrl+1' }],
    [{ keys: 'Mod+1' }, 'macos', { keys: 'Meta+1', label: '⌘1' }],
    [{ keys: 'Mod+K', label: 'K!' }, 'ios', { keys: 'Meta+K', label: 'K!' }],
    [{ keys: 'F1' }, 'linux', { keys: 'F1', label: 'F1' }],
  ] as const)('shortcut %o on %s', (sc, platform, expected) => {
    expect(shortcutText(sc, platform)).toEqual(expected);
  });
});

describe('header actions and "More"', () => {
  const a = (id: string, extra: Partial<ShellAction> = {}): ShellAction => ({ id, label: id, ...extra });
  it.each([
    ['three in compact: one shown, two in More', [a('x'), a('y'), a('z')], false, [], ['x'], ['y', 'z']],
    ['compact drops hideWhenCompact', [a('x'), a('y', { hideWhenCompact: true }), a('z')], true, [], ['x', 'z'], []],
    ['a tab-shown destination hides its action', [a('s', { hideWhenTabShown: '/settings' }), a('g')], false, ['/settings'], ['g'], []],
    ['two stay in the header', [a('x'), a('y')], false, [], ['x', 'y'], []],
  ])('%s', (_n, actions, compact, tabs, shown, more) => {
    const split = headerActions(actions, compact, new Set(tabs));
    expect([split.shown.map((x) => x.id), split.more.map((x) => x.id)]).toEqual([shown, more]);
  });

  it.each([
    [[a('x', { destructive: true }), a('y')], -1],
    [[a('x'), a('y', { destructive: true }), a('z', { destructive: true })], 1],
    [[a('x'), a('y')], -1],
  ])('divider before the first destructive item unless it leads (%#)', (items, index) => {
    expect(moreDividerIndex(items)).toBe(index);
  });

  it.each([
    [{ compact: true, onSettings: () => {}, settingsTabId: '/settings', colorScheme: 'dark' as const }, ['settings', 'guide', 'theme'], 'Open Guide', 'Switch to light mode'],
    [{ compact: true, inSettings: true, onSettings: () => {}, colorScheme: 'light' as const }, ['guide', 'theme'], 'Open Guide', 'Switch to dark mode'],
    [{ inspectorShown: true, helpSidebarOpened: true, schemeFixed: true }, ['guide'], 'Hide Guide', null],
    [{ inspectorShown: true, onSettings: () => {} }, ['guide', 'theme'], 'Show Guide', 'Switch to dark mode'],
  ])('standard actions %#', (options, ids, guide, theme) => {
    const list = standardHeaderActions(options);
    expect(list.map((x) => x.id)).toEqual(ids);
    expect(list.find((x) => x.id === 'guide')?.label).toBe(guide);
    expect(list.find((x) => x.id === 'theme')?.label ?? null).toBe(theme);
    expect(list.find((x) => x.id === 'guide')?.hideWhenCompact).toBe(true);
  });

  it('guide label', () => {
    expect([guideLabel(false, true), guideLabel(true, false), guideLabel(true, true)]).toEqual(['Open Guide', 'Show Guide', 'Hide Guide']);
  });
});

describe('tab fitting', () => {
  const tabs = [d('a', { label: 'Alpha' }), d('b', { label: 'Beta' }), d('c', { label: 'Gamma Ray' }), d('d', { label: 'Delta' })];
  const measure = (w: string) => w.length * 10;
  const fit = (width: number, extra = {}) => fitTabs({ tabs, width, tabSpacing: 12, plain: false, allTools: 'always', measure, ...extra });

  it('one prominent and three pins: pin 1, pin 2, prominent, pin 3; at most three pins', () => {
    const list = [d('x'), d('y'), d('top', { prominent: true }), d('z'), d('w')];
    expect(maxPins(list)).toBe(3);
    expect(visibleTabs(list, ['x', 'y', 'z', 'w'], false).map((t) => t.id)).toEqual(['x', 'y', 'top', 'z']);
  });

  it.each([
    ['wide enough for all', 1000, null],
    ['drops the lowest ranked', 300, 3],
    ['keeps one tab at the least', 20, 1],
  ])('%s', (_n, width, count) => {
    expect(fit(width).count).toBe(count);
  });

  it('keeps prominent, then priority, then position, shown in list order', () => {
    const list = [d('a'), d('b'), d('p', { prominent: true }), d('c')];
    expect(keepTabs(list, 2, ['c']).map((t) => t.id)).toEqual(['p', 'c']);
    expect(keepTabs(list, 3, ['c']).map((t) => t.id)).toEqual(['a', 'p', 'c']);
  });

  it('plain tabs that fit need no "All Tools"; "never" fits labels by font size', () => {
    expect(fit(1000, { plain: true }).count).toBeNull();
    expect(fitTabs({ tabs, width: 200, tabSpacing: 12, plain: true, allTools: 'never', measure, fontSize: 11 })).toEqual({ count: null, labelFit: { size: 10 } });
    expect(fitTabs({ tabs, width: 232, tabSpacing: 12, plain: true, allTools: 'never', measure, fontSize: 11 })).toEqual({ count: null, labelFit: { size: null } });
  });

  it('mended maximum: the store slots and the pinnable destinations bound it', () => {
    const app = [d('/studio'), d('/transfer'), d('/library'), d('/settings'), d('/recycle-bin', { placement: 'foot' })];
    const pinnable = ['/studio', '/transfer', '/library'];
    expect(maxPins(app, 3, pinnable)).toBe(3);
    expect(maxPins(app.slice(0, 2), 3, pinnable)).toBe(2);
    expect(editNote(maxPins(app, 3, pinnable), [])).toBe('Choose exactly three shortcuts. Remove one to make room for another tool. All Tools always stays in the navigation.');
    expect(editNote(2, ['Play', 'Rec'])).toBe('Choose exactly two shortcuts. Remove one to make room for another tool. Play and Rec and All Tools always stay in the navigation.');
    expect([saveReason(1), saveReason(2)]).toEqual(['Pin 1 more shortcut to save.', 'Pin 2 more shortcuts to save.']);
  });
});

describe('pin store normalisation', () => {
  const base = { defaultPinnedIds: ['d1', 'd2'], availableIds: ['a', 'b', 'd1', 'd2', 'e'] };
  it.each([
    ['stale id dropped, filled from defaults then selectable', ['a', 'x', 'b'], { ...base, slotCount: 4 }, ['a', 'b', 'd1', 'd2']],
    ['duplicates kept once', ['b', 'b', 'a'], { ...base, slotCount: 3 }, ['b', 'a', 'd1']],
    ['renamed ids follow', ['old'], { ...base, slotCount: 2, renamedIds: { old: 'e' } }, ['e', 'd1']],
    ['fill only from selectable', [], { ...base, slotCount: 3, selectableIds: ['e', 'a'] }, ['e', 'a']],
    ['cut to the available count', ['a'], { defaultPinnedIds: [], availableIds: ['a', 'b'], slotCount: 4 }, ['a', 'b']],
  ])('%s', (_n, ids, options, expected) => {
    expect(normalisePinnedIds(ids, options)).toEqual(expected);
  });

  it.each([
    ['{"version":1,"pinnedIds":["a",2,"b"]}', ['a', 'b']],
    ['["a"]', ['a']],
    ['{not json', null],
    ['{"pinnedIds":"a"}', null],
    ['42', null],
    [null, null],
  ])('reads %j as %j', (text, expected) => {
    expect(parseStoredPins(text)).toEqual(expected);
  });
});

describe('Section heading levels and variants', () => {
  it.each([
    [undefined, null, false, 2], [undefined, null, true, 3], [undefined, 3, true, 4], [undefined, 6, false, 6], [5, 2, false, 5],
  ] as const)('explicit %s, parent %s, in shell %s: h%i', (explicit, parent, inShell, level) => {
    expect(sectionHeadingLevel(explicit, parent, inShell)).toBe(level);
  });

  it('nests flat, one level deeper; a reset starts again', () => {
    render(
      <SizeClassContext.Provider value={{ sizeClass: 'expanded', short: false }}>
        <Section title="Outer" description="About">
          <Section title="Inner"><Section title="Deep" /></Section>
          <SurfaceReset><Section title="Reset" /></SurfaceReset>
        </Section>
        <FlatSurface><Section title="Flat" /></FlatSurface>
      </SizeClassContext.Provider>,
    );
    const outer = screen.getByRole('heading', { name: 'Outer' });
    expect(outer.tagName).toBe('H3');
    expect(outer.closest('section')!.getAttribute('data-variant')).toBe('card');
    expect(outer.closest('section')!.getAttribute('aria-describedby')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Inner' }).tagName).toBe('H4');
    expect(screen.getByRole('heading', { name: 'Deep' }).tagName).toBe('H5');
    expect(screen.getByRole('heading', { name: 'Inner' }).closest('section')!.getAttribute('data-variant')).toBe('flat');
    expect(screen.getByRole('heading', { name: 'Inner' }).closest('section')!.hasAttribute('data-nested')).toBe(true);
    expect(screen.getByRole('heading', { name: 'Reset' }).tagName).toBe('H3');
    expect(screen.getByRole('heading', { name: 'Flat' }).closest('section')!.getAttribute('data-variant')).toBe('flat');
  });
});

describe('help lookup', () => {
  const entries = { '/studio': 'S', '/settings/about': 'A' };
  it.each([
    ['/studio', 'S'], ['/studio/kit/pad?x=1#y', 'S'], ['/studio/x', 'S'], ['/settings/about/licences', 'A'], ['/settings', undefined], ['/', undefined],
  ])('%s finds %s', (path, expected) => {
    expect(lookupByPath(entries, path)).toBe(expected);
  });

  it('site map urls', () => {
    const map = helpSiteMap({ home: 'https://docs.example/kestrine', pages: { '/studio': '/studio/', '/transfer': 'transfer#import' }, extraPages: ['faq', 'studio'] });
    expect(map.home).toBe('https://docs.example/kestrine/');
    expect(map.pageUrl('')).toBe('https://docs.example/kestrine/');
    expect(map.pageUrl('/guide/?a=1')).toBe('https://docs.example/kestrine/guide/?a=1');
    expect(map.urlForRoute('/transfer/x?y')).toBe('https://docs.example/kestrine/transfer/#import');
    expect(map.urlForRoute('/nowhere')).toBe('https://docs.example/kestrine/');
    expect(map.urls).toEqual(['https://docs.example/kestrine/', 'https://docs.example/kestrine/studio/', 'https://docs.example/kestrine/transfer/#import', 'https://docs.example/kestrine/faq/']);
  });

  function Target({ title, children }: { title: string; children?: React.ReactNode }) {
    return <div data-testid={title} {...useHelpTarget(title, `${title} text`)}>{children}</div>;
  }
  function Shown() {
    return <output data-testid="shown">{useHelpContent()?.title ?? ''}</output>;
  }

  it('a nested target wins; a recent touch does not replace the entry', () => {
    render(<ContextualHelpProvider><Target title="Row"><Target title="Knob" /></Target><Shown /></ContextualHelpProvider>);
    fireEvent.mouseOver(screen.getByTestId('Knob'));
    expect(screen.getByTestId('shown').textContent).toBe('Knob');
    fireEvent.mouseLeave(screen.getByTestId('Knob'));
    expect(screen.getByTestId('shown').textContent).toBe('');
    fireEvent.mouseOver(screen.getByTestId('Row'));
    expect(screen.getByTestId('shown').textContent).toBe('Row');
    act(() => { window.dispatchEvent(new Event('touchstart')); });
    fireEvent.focus(screen.getByTestId('Knob'));
    expect(screen.getByTestId('shown').textContent).toBe('Row');
  });

  it('hooks outside a provider throw', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    function Bad() { useContextualHelp(); return null; }
    expect(() => render(<Bad />)).toThrow('useContextualHelp must be used within a ContextualHelpProvider');
    spy.mockRestore();
  });
});
