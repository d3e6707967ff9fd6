// @vitest-environment jsdom
import { createElement } from 'react';
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bringWindowForward } from './bringForward';
import { RESIZE_SETTLE_MS, resizeReads, usesCustomTitleBar, useWindowContext, WindowContextProvider } from './WindowContext';

// The shell as the window context sees it: a window whose state the test changes.
const shell = vi.hoisted(() => ({ fullscreen: false, scale: 1, failing: false, reads: 0 }));
vi.mock('@kestrine/native', async (importOriginal) => {
  const { Listeners } = await importOriginal<typeof import('@kestrine/native')>();
  const answer = <T,>(value: () => T) => () => (shell.failing ? Promise.reject(new Error('no window')) : Promise.resolve(value()));
  return {
    Listeners,
    isDesktopShell: () => true,
    mainWindow: {
      isFullscreen: answer(() => {
        shell.reads++;
        return shell.fullscreen;
      }),
      scaleFactor: answer(() => shell.scale),
      setDecorations: () => Promise.resolve(null),
    },
    os: { type: () => Promise.resolve('linux') },
    path: { downloadDir: () => Promise.resolve('/d'), documentDir: () => Promise.resolve('/docs'), join: (...p: string[]) => p.join('/') },
    fs: { mkdir: () => Promise.resolve() },
  };
});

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

describe('window-state reads after resizes', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const S = RESIZE_SETTLE_MS;
  // Resize times (ms), how long a read takes, and when reads start.
  it.each([
    ['one resize reads at once, and only once', [0], 5, [0]],
    ['a drag reads at its start and once when settled', [0, 16, 32, 48, 64, 80], 5, [0, 80 + S]],
    ['resizes further apart than the settling time each read', [0, S + 50, 2 * S + 100], 5, [0, S + 50, 2 * S + 100]],
    ['a slow read is never overlapped: the settled read waits for it', [0, 10], S + 100, [0, S + 100]],
    ['a drag after a settled one starts a new run', [0, 20, 20 + S + 50, 40 + S + 50], 5, [0, 20 + S, 20 + S + 50, 40 + 2 * S + 50]],
  ])('%s', async (_n, resizes, readMs, starts) => {
    const started: number[] = [];
    const t0 = Date.now();
    const reads = resizeReads(() => {
      started.push(Date.now() - t0);
      return new Promise((r) => setTimeout(r, readMs));
    });
    for (const at of resizes) {
      await vi.advanceTimersByTimeAsync(at - (Date.now() - t0));
      reads.resized();
    }
    await vi.advanceTimersByTimeAsync(4 * S + readMs * 3);
    expect(started).toEqual(starts);
  });

  it('reads nothing once stopped, nor after a failed read stops it', async () => {
    let n = 0;
    const reads = resizeReads(() => (n++ === 0 ? Promise.reject(new Error('x')) : Promise.resolve()));
    reads.resized();
    reads.resized();
    await vi.advanceTimersByTimeAsync(S + 1);
    expect(n).toBe(2);
    reads.resized();
    reads.stop();
    reads.resized();
    await vi.advanceTimersByTimeAsync(4 * S);
    expect(n).toBe(3);
  });
});

describe('the window context follows the window', () => {
  let scaleListeners: Array<() => void>;
  let seen: ReturnType<typeof useWindowContext>;
  function Probe() {
    seen = useWindowContext();
    return null;
  }
  const resize = () => act(() => window.dispatchEvent(new Event('resize')));
  const settle = () => act(() => vi.advanceTimersByTimeAsync(RESIZE_SETTLE_MS + 10));

  beforeEach(async () => {
    vi.useFakeTimers();
    Object.assign(shell, { fullscreen: false, scale: 1, failing: false, reads: 0 });
    scaleListeners = [];
    vi.stubGlobal('matchMedia', (media: string) => ({
      media, matches: true,
      addEventListener: (_: string, l: () => void) => scaleListeners.push(l),
      removeEventListener: (_: string, l: () => void) => (scaleListeners = scaleListeners.filter((x) => x !== l)),
    }));
    render(createElement(WindowContextProvider, null, createElement(Probe)));
    await settle();
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('shows full screen as the window enters and leaves it', async () => {
    expect(seen.isFullscreen).toBe(false);
    shell.fullscreen = true;
    await resize();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen.isFullscreen).toBe(true);
    // The state changes only as a drag ends: the settled read catches it.
    await resize();
    shell.fullscreen = false;
    for (let i = 0; i < 10; i++) {
      await act(() => vi.advanceTimersByTimeAsync(16));
      await resize();
    }
    await settle();
    expect(seen.isFullscreen).toBe(false);
  });

  it('a drag costs two reads, not one a frame', async () => {
    const before = shell.reads;
    for (let i = 0; i < 30; i++) {
      await resize();
      await act(() => vi.advanceTimersByTimeAsync(16));
    }
    await settle();
    expect(shell.reads - before).toBe(2);
  });

  it('takes the new scale when the resolution changes', async () => {
    shell.scale = 2;
    await act(async () => scaleListeners.forEach((l) => l()));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen.scaleFactor).toBe(2);
    // The watch moves to the new resolution, so the way back is seen too.
    shell.scale = 1;
    await act(async () => scaleListeners.forEach((l) => l()));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen.scaleFactor).toBe(1);
  });

  it('warns when the window state cannot be read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.failing = true;
    await resize();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(warn).toHaveBeenCalledWith('window state unavailable:', expect.any(Error));
    warn.mockRestore();
  });
});
