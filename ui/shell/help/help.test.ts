// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { docsLinkFor } from './docsLinks';
import { countText, searchShortcuts, shownKeys, SHORTCUTS } from './shortcuts';
import { groupHelp, helpEntry, mainHelp, paramHelp, pageEntries } from '../../packages/app-services/src/help/helpDictionary';
import { guideTopics } from '../../packages/app-services/src/help/guideTopics';
import { linkFailureMessage } from './openLink';
import { appHotkeyHandler, isTypingTarget } from './hotkeys';

describe('help dictionary', () => {
  it('has 29 main entries, 4 groups and 21 parameters, looked up by prefix', () => {
    expect([Object.keys(mainHelp).length, Object.keys(groupHelp).length, Object.keys(paramHelp).length]).toEqual([29, 4, 21]);
    expect(helpEntry('param.eqGain')?.description).toBe('How much the EQ band boosts or cuts, up to 40 dB either way.');
    expect(helpEntry('group.Velocity')?.title).toBe('Velocity');
    expect(helpEntry('nav./po33-samples')?.title).toBe('PO-33 Samples');
    expect(helpEntry('param.nope')).toBeUndefined();
    expect(pageEntries['/transfer'].title).toBe('Transfer & Import');
  });

  it('lists the PO-33 topics only with PO-33 support, and only them while the PO-33 is the active device', () => {
    const po33 = ['po33-backup', 'po33-inspect', 'po33-samples', 'po33-restore'];
    expect(guideTopics(false).map((t) => t.id)).toHaveLength(14);
    expect(guideTopics(true).slice(14).map((t) => t.id)).toEqual(po33);
    expect(guideTopics(true, 'po32').slice(0, 2).map((t) => t.id)).toEqual(['send', 'backup']);
    expect(guideTopics(true, 'po33').map((t) => t.id)).toEqual(po33);
  });
});

describe('docs links', () => {
  const home = 'https://fenwright.com/docs/kestrine/';
  it.each([
    ['/studio', `${home}studio/`],
    ['/studio/sound?x=1#k', `${home}studio/`],
    ['/transfer/', `${home}transferring/`],
    ['/network', home],
    ['/recycle-bin', `${home}library/#recycle-bin`],
    ['/settings?page=about', `${home}settings/`],
    ['/', home],
  ])('%s → %s', (path, url) => {
    expect(docsLinkFor(path)).toBe(url);
  });
});

describe('shortcut search', () => {
  it.each(['Linux x86_64', 'MacIntel', 'windows'])('"ctrl" finds the same eight shortcuts on %s', (platform) => {
    const found = searchShortcuts('ctrl');
    expect(found).toHaveLength(8);
    expect(countText(found.length)).toBe('8 shortcuts found');
    const caps = found.flatMap((s) => shownKeys(s.keys, platform));
    const mac = platform.toUpperCase().includes('MAC');
    expect(caps.every((k) => !k.includes(mac ? 'Ctrl' : 'Cmd'))).toBe(true);
  });

  it.each([
    ['  SETTINGS ', ['Open Settings', 'Go to Settings']],
    ['f1', ['Open keyboard shortcuts reference']],
    ['', SHORTCUTS.map((s) => s.description)],
    ['zzz', []],
  ])('"%s"', (q, descriptions) => {
    expect(searchShortcuts(q).map((s) => s.description)).toEqual(descriptions);
  });

  it('counts one shortcut in the singular', () => {
    expect(countText(1)).toBe('1 shortcut found');
  });
});

describe('link-failure notice', () => {
  it.each([
    ['mailto:help@fenwright.com', "Your email app didn't open. Please try again."],
    ['https://fenwright.com/terms', "The page at fenwright.com didn't open. Please try again."],
    ['not a url', "Not a url didn't open. Please try again."],
  ])('%s', (target, message) => {
    expect(linkFailureMessage(target)).toBe(message);
  });
});

describe('hotkeys', () => {
  function press(init: KeyboardEventInit, target: HTMLElement = document.body) {
    const calls: string[] = [];
    const handler = appHotkeyHandler({
      openShortcuts: (via) => calls.push(`shortcuts:${via}`),
      toggleScheme: () => calls.push('scheme'),
      go: (p) => calls.push(p),
      undo: () => calls.push('undo'),
      redo: () => calls.push('redo'),
    });
    window.addEventListener('keydown', handler);
    target.dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true }));
    window.removeEventListener('keydown', handler);
    return calls;
  }

  it.each([
    [{ key: '?', shiftKey: true }, ['shortcuts:?']],
    [{ key: '?' }, ['shortcuts:?']],
    [{ key: 'F1' }, ['shortcuts:F1']],
    [{ key: 'j', ctrlKey: true }, ['scheme']],
    [{ key: ',', ctrlKey: true }, ['/settings']],
    [{ key: '9', metaKey: true }, ['/settings']],
    [{ key: '2', ctrlKey: true }, ['/transfer']],
    [{ key: '2', ctrlKey: true, shiftKey: true }, []],
    [{ key: 'j' }, []],
    [{ key: 'z', ctrlKey: true }, ['undo']],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, ['redo']],
    [{ key: 'z', metaKey: true, altKey: true }, []],
  ])('%j', (init, calls) => {
    expect(press(init)).toEqual(calls);
  });

  it.each([
    ['a search field', () => Object.assign(document.createElement('input'), { type: 'search' }), []],
    ['a text area', () => document.createElement('textarea'), []],
    ['a select', () => document.createElement('select'), []],
    ['a check box', () => Object.assign(document.createElement('input'), { type: 'checkbox' }), ['shortcuts:?']],
  ])('"?" in %s', (_n, make, calls) => {
    const el = make();
    document.body.appendChild(el);
    expect(press({ key: '?', shiftKey: true }, el)).toEqual(calls);
    el.remove();
  });

  it('editable text is typing', () => {
    const el = document.createElement('div');
    Object.defineProperty(el, 'isContentEditable', { value: true });
    expect(isTypingTarget(el)).toBe(true);
  });
});
