import { describe, expect, it } from 'vitest';
import { bringWindowForward } from './bringForward';
import { usesCustomTitleBar } from './WindowContext';

describe('a later launch brings the window forward', () => {
  it.each([
    ['hidden', false, false, ['show']],
    ['minimised', true, true, ['unminimize', 'setFocus']],
    ['hidden and minimised', false, true, ['show', 'unminimize', 'setFocus']],
    ['visible and normal', true, false, []],
  ])('%s', async (_n, visible, minimized, calls) => {
    const done: string[] = [];
    await bringWindowForward({
      isVisible: async () => visible,
      isMinimized: async () => minimized,
      show: async () => done.push('show'),
      unminimize: async () => done.push('unminimize'),
      setFocus: async () => done.push('setFocus'),
    });
    expect(done).toEqual(calls);
  });
});

describe('custom title bar', () => {
  it.each([
    [false, 'windows', false, false],
    [true, 'windows', false, true],
    [true, 'windows', true, false],
    [true, 'linux', false, false],
    [true, null, false, false],
  ] as const)('option %s on %s, full screen %s: %s', (option, os, fullscreen, expected) => {
    expect(usesCustomTitleBar(option, os, fullscreen)).toBe(expected);
  });
});
