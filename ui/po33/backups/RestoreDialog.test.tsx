// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { ContextualHelpProvider } from '@kestrine/ui';
import { stubMatchMedia } from '../../packages/ui/src/controls/testEvents';
import type { TransferOutcome, TransferSound } from '@kestrine/app-services';
import { RESTORE_TRANSFER_ID, RestoreDialog } from './RestoreDialog';
import { restoreTexts } from './texts';

// The page's transfer player: records what it was asked to play; the playback ends as the test says.
const player = vi.hoisted(() => ({
  end: null as ((outcome: TransferOutcome) => void) | null,
  fail: null as ((error: Error) => void) | null,
  stop: vi.fn(),
  at: null as { at: number; total: number } | null,
}));
vi.mock('@kestrine/app-services', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@kestrine/app-services')>()),
  transferPlayer: {
    current: null,
    play: (id: string, sound: TransferSound) => {
      events.push(`play ${id} ${'wav' in sound ? sound.wav.length : 'pcm'}`);
      return {
        done: new Promise<TransferOutcome>((resolve, reject) => { player.end = resolve; player.fail = reject; }),
        stop: player.stop,
        position: () => player.at,
      };
    },
    stop: () => false,
    subscribe: () => () => {},
  },
}));

const events: string[] = [];

beforeAll(() => {
  stubMatchMedia();
  globalThis.requestAnimationFrame ??= ((cb: FrameRequestCallback) => setTimeout(() => cb(0), 0)) as never;
  globalThis.cancelAnimationFrame ??= ((id: number) => clearTimeout(id)) as never;
  globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as never;
});
afterEach(() => {
  cleanup();
  events.length = 0;
  player.end = null;
  player.fail = null;
  player.at = null;
  player.stop.mockClear();
  vi.useRealTimers();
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

const state = () => screen.getByTestId('po33-restore-dialog').getAttribute('data-state');

describe('RestoreDialog', () => {
  it('holds the screen, loads the recording, then plays it on the transfer player; the hold ends with the playback', async () => {
    const { later } = dialog(async () => new Uint8Array(8));
    await eraseAndRestore(later);
    await waitFor(() => expect(events).toContain(`play ${RESTORE_TRANSFER_ID} 8`));
    expect(events).toEqual(['hold true', 'load', `play ${RESTORE_TRANSFER_ID} 8`]);
    await act(async () => { player.end!({ ended: true, interrupted: false }); });
    expect(events.at(-1)).toBe('hold false');
    await screen.findByTestId('po33-restore-finished');
  });

  it('a recording that fails to load plays nothing and lets go of the hold', async () => {
    const { later } = dialog(async () => { throw new Error('gone'); });
    await eraseAndRestore(later);
    await waitFor(() => expect(events.at(-1)).toBe('hold false'));
    expect(events).toEqual(['hold true', 'load', 'hold false']);
  });

  it.each([
    ['played whole: finished, with the offer to check', (p: typeof player) => p.end!({ ended: true, interrupted: false }), 'finished', restoreTexts.finished],
    ['the output had a gap: interrupted, no offer', (p: typeof player) => p.end!({ ended: true, interrupted: true }), 'interrupted',
      'The sound was interrupted while restoring, so the PO\u201133 may not hold the whole backup. Play it again.'],
    ['it could not start (no sound server): says so in the stopped text, no offer', (p: typeof player) => p.fail!(new Error('no sound server')), 'stopped', restoreTexts.stopped],
    ['another transfer stopped it: stopped, no offer', (p: typeof player) => p.end!({ ended: false, interrupted: false }), 'stopped', restoreTexts.stopped],
  ] as const)('%s', async (_what, finish, ended, text) => {
    const { later } = dialog(async () => new Uint8Array(8));
    await eraseAndRestore(later);
    await waitFor(() => expect(player.end).not.toBeNull());
    await act(async () => { finish(player); });
    await waitFor(() => expect(state()).toBe(ended));
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByTestId('po33-check-offer') !== null).toBe(ended === 'finished');
    expect(events.at(-1)).toBe('hold false');
  });

  it('shows where the output is while it plays, and Stop stops the playback', async () => {
    const { later } = dialog(async () => new Uint8Array(8));
    await eraseAndRestore(later);
    await waitFor(() => expect(player.end).not.toBeNull());
    player.at = { at: 61, total: 125 };
    await waitFor(() => expect(screen.getByTestId('po33-restore-time').textContent).toMatch(/^Playing 1:01 of 2:05, 1:04 left\./), { timeout: 2000 });
    await act(async () => { fireEvent.click(screen.getByText('Stop')); });
    expect(player.stop).toHaveBeenCalled();
    expect(state()).toBe('stopped');
  });
});
