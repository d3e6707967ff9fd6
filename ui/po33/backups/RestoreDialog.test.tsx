// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { ContextualHelpProvider } from '@kestrine/ui';
import { stubMatchMedia } from '../../packages/ui/src/controls/testEvents';
import type { NativeOutcome } from '@kestrine/app-services';
import { RestoreDialog } from './RestoreDialog';
import { restoreTexts } from './texts';

// The window's native stream: used when `usable`, ending as the test says.
const stream = vi.hoisted(() => ({
  usable: false,
  end: null as ((outcome: NativeOutcome | null) => void) | null,
  stop: vi.fn(),
}));
vi.mock('@kestrine/app-services', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@kestrine/app-services')>()),
  nativeOutputUsable: () => stream.usable,
  playWavNatively: () => {
    events.push('native');
    return {
      done: new Promise<NativeOutcome | null>((resolve) => { stream.end = resolve; }),
      stop: stream.stop,
      pause() {},
      position: () => ({ at: 1, total: 2 }),
    };
  },
}));

const events: string[] = [];
let playing: { onended: (() => void) | null } | null = null;

beforeAll(() => {
  stubMatchMedia();
  globalThis.requestAnimationFrame ??= ((cb: FrameRequestCallback) => setTimeout(() => cb(0), 0)) as never;
  globalThis.cancelAnimationFrame ??= ((id: number) => clearTimeout(id)) as never;
  globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as never;
  URL.createObjectURL = () => 'blob:restore';
  URL.revokeObjectURL = () => {};
  // The media element: records when it plays, ends when the test says so.
  vi.stubGlobal('Audio', class {
    onended: (() => void) | null = null;
    onerror: (() => void) | null = null;
    async play() {
      events.push('play');
      playing = this;
    }
    pause() {}
  });
});
afterEach(() => {
  cleanup();
  events.length = 0;
  playing = null;
  stream.usable = false;
  stream.end = null;
  stream.stop.mockClear();
});

function dialog(loadWav: () => Promise<Uint8Array>) {
  let t = 0;
  const props = {
    opened: true,
    name: 'Live Set',
    loadWav: async () => {
      events.push('load');
      return loadWav();
    },
    holdScreen: (on: boolean) => events.push(`hold ${on}`),
    silenceOthers: () => events.push('silence'),
    onClose: vi.fn(),
    onBackUpFirst: vi.fn(),
    onCheck: vi.fn(),
    now: () => t,
  };
  render(<MantineProvider><ContextualHelpProvider><RestoreDialog {...props} /></ContextualHelpProvider></MantineProvider>);
  return { props, later: (ms: number) => { t += ms; } };
}

async function eraseAndRestore(later: (ms: number) => void) {
  fireEvent.click(screen.getByTestId('po33-play-backup'));
  later(700);
  const erase = await screen.findByTestId('po33-erase-and-restore');
  await act(async () => { fireEvent.click(erase); });
}

describe('RestoreDialog', () => {
  it('holds the screen, silences other playback once the recording is loaded, then plays; the hold ends with the playback', async () => {
    const { later } = dialog(async () => new Uint8Array(8));
    await eraseAndRestore(later);
    await waitFor(() => expect(events).toContain('play'));
    expect(events).toEqual(['hold true', 'load', 'silence', 'play']);
    await act(async () => { playing!.onended?.(); });
    expect(events.at(-1)).toBe('hold false');
    await screen.findByTestId('po33-restore-finished');
  });

  it('a recording that fails to load silences nothing and lets go of the hold', async () => {
    const { later } = dialog(async () => { throw new Error('gone'); });
    await eraseAndRestore(later);
    await waitFor(() => expect(events.at(-1)).toBe('hold false'));
    expect(events).toEqual(['hold true', 'load', 'hold false']);
  });

  it.each([
    ['played whole: finished, with the offer to check', { ended: true, gaps: 0 }, 'po33-restore-finished', restoreTexts.finished],
    ['ran dry before its end: interrupted, no offer', { ended: true, gaps: 1 }, 'po33-restore-interrupted',
      'The sound was interrupted while restoring, so the PO\u201133 may not hold the whole backup. Play it again.'],
  ] as const)('in the window the native stream plays it; %s', async (_what, outcome, testid, text) => {
    stream.usable = true;
    const { later } = dialog(async () => new Uint8Array(8));
    await eraseAndRestore(later);
    await waitFor(() => expect(events).toContain('native'));
    expect(events).toEqual(['hold true', 'load', 'silence', 'native']);
    await act(async () => { stream.end!(outcome); });
    expect((await screen.findByTestId(testid)).textContent).toBe(text);
    expect(screen.getByTestId('po33-restore-dialog').getAttribute('data-state')).toBe(testid.replace('po33-restore-', ''));
    expect(screen.queryByTestId('po33-check-offer') !== null).toBe(outcome.gaps === 0);
    expect(events.at(-1)).toBe('hold false');
  });

  it('in the window Stop stops the native stream; with no sound server the media element plays it', async () => {
    stream.usable = true;
    const first = dialog(async () => new Uint8Array(8));
    await eraseAndRestore(first.later);
    await waitFor(() => expect(events).toContain('native'));
    await act(async () => { fireEvent.click(screen.getByText('Stop')); });
    expect(stream.stop).toHaveBeenCalled();
    expect(screen.getByTestId('po33-restore-dialog').getAttribute('data-state')).toBe('stopped');
    cleanup();
    events.length = 0;
    const second = dialog(async () => new Uint8Array(8));
    await eraseAndRestore(second.later);
    await waitFor(() => expect(events).toContain('native'));
    await act(async () => { stream.end!(null); });
    await waitFor(() => expect(events).toContain('play'));
    await act(async () => { playing!.onended?.(); });
    await screen.findByTestId('po33-restore-finished');
  });
});
