import { afterEach, describe, expect, it, vi } from 'vitest';
import { crashDetails, isCodeLoadingFailure, problemReportUrl, redactUserFolders, viewOf } from './crashDetails';
import { decideReload, preReloadWait, registerSaveBeforeReload, resetReloadState } from '../../packages/app-services/src/reload';

describe('crash details', () => {
  it.each([
    ['/studio', 'studio'], ['/', 'unknown'], ['', 'unknown'], ['/po33-samples', 'po33-samples'],
  ])('view of %j is %s', (path, view) => {
    expect(viewOf(path)).toBe(view);
  });

  it.each([
    ['/home/kim/app/x.js:1', '~/app/x.js:1'],
    ['at /Users/Kim Lee/x', 'at ~ Lee/x'],
    ['C:\\Users\\kim\\AppData\\x.js', '~\\AppData\\x.js'],
    ['(file:///home/kim/a.js:3)', '(file://~/a.js:3)'],
    ['/home/ alone', '/home/ alone'],
    ['/opt/home/kim', '/opt~'],
  ])('%j becomes %j', (text, expected) => {
    expect(redactUserFolders(text)).toBe(expected);
  });

  it('writes version, page, browser and the stack, with user folders removed', () => {
    const err = new Error('boom');
    err.stack = 'Error: boom\n    at f (/home/kim/k.js:1:2)';
    expect(crashDetails('1.4.2', '/studio', 'UA', err)).toBe('Kestrine 1.4.2\nPage: /studio\nBrowser: UA\n\nError: boom\n    at f (~/k.js:1:2)');
    expect(crashDetails('1.4.2', '/', 'UA', 'plain')).toBe('Kestrine 1.4.2\nPage: /\nBrowser: UA\n\nError: plain');
  });

  it.each([
    [new TypeError('Failed to fetch dynamically imported module: /assets/RecycleBin-x.js'), true],
    [Object.assign(new Error('Loading chunk 3 failed'), { name: 'ChunkLoadError' }), true],
    [new Error('Importing a module script failed.'), true],
    [new Error('Unable to preload CSS for /assets/x.css'), true],
    [new Error('Cannot read properties of undefined'), false],
  ])('%s is a code-loading failure: %s', (err, expected) => {
    expect(isCodeLoadingFailure(err)).toBe(expected);
  });

  it('addresses the problem report with the first 1,500 characters of the details', () => {
    const url = problemReportUrl('1.4.2', 'x'.repeat(2000));
    const params = new URLSearchParams(url.slice(url.indexOf('?') + 1));
    expect(params.get('subject')).toBe('Kestrine 1.4.2 crash');
    expect(params.get('body')).toBe('What I was doing:\n\n\n' + 'x'.repeat(1500));
  });
});

describe('reload after a crash', () => {
  afterEach(() => {
    resetReloadState();
    vi.useRealTimers();
  });

  it('recovers in place once, reloads on a second crash within 10 s, then ignores further clicks', () => {
    expect(decideReload(false, 100_000)).toBe('recover-in-place');
    expect(decideReload(false, 105_000)).toBe('reload-page');
    expect(decideReload(false, 200_000)).toBe('ignore');
  });

  it('recovers in place again after more than 10 s', () => {
    expect(decideReload(false, 100_000)).toBe('recover-in-place');
    expect(decideReload(false, 110_001)).toBe('recover-in-place');
  });

  it('always reloads for code that failed to load', () => {
    expect(decideReload(true, 100_000)).toBe('reload-page');
  });

  it('waits for the page save, at most 1,000 ms, once per page', async () => {
    vi.useFakeTimers();
    const save = vi.fn(() => new Promise(() => {}));
    registerSaveBeforeReload(save);
    let done = false;
    const wait = preReloadWait().then(() => { done = true; });
    await vi.advanceTimersByTimeAsync(999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await wait;
    expect(done).toBe(true);
    await preReloadWait();
    expect(save).toHaveBeenCalledTimes(1);
  });
});
