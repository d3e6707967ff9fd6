// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { ContextualHelpProvider } from '@kestrine/ui';
import { stubMatchMedia } from '../../packages/ui/src/controls/testEvents';
import { RestoreDialog } from './RestoreDialog';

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
  await act(async () => { fireEvent.click(await screen.findByTestId('po33-erase-and-restore')); });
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
});
