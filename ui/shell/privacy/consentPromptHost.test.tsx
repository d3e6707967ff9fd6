// @vitest-environment jsdom
// The consent prompt granted at a success comes into view only once the user is free: not over
// an open dialog, a recording or playback (the budget's hold and its settle time), nor while
// transfer audio plays.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { usageReports } from '@kestrine/analytics';
import { noteFirstRunFinished, promptBudget, requestReviewAfterSuccess, SETTLE_MS } from '@kestrine/native-review';
import { stubMatchMedia } from '../../packages/ui/src/controls/testEvents';
import { ConsentPromptHost } from './ConsentPrompt';

beforeAll(async () => {
  stubMatchMedia();
  localStorage.clear();
  await usageReports.ready();
  noteFirstRunFinished();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('ConsentPromptHost', () => {
  it('waits for the hold and its settle time, then opens', async () => {
    vi.useFakeTimers();
    render(<MantineProvider><ConsentPromptHost /></MantineProvider>);
    // A dialog open (or a recording) holds the budget when the save inside it succeeds.
    const end = promptBudget.beginTask();
    act(() => { void requestReviewAfterSuccess(); });
    await act(async () => { await vi.advanceTimersByTimeAsync(60_000); });
    expect(screen.queryByText('Help Me Improve Kestrine')).toBeNull();
    act(() => end());
    await act(async () => { await vi.advanceTimersByTimeAsync(SETTLE_MS - 1); });
    expect(screen.queryByText('Help Me Improve Kestrine')).toBeNull();
    // Then the modal's own opening transition.
    await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
    expect(screen.queryByText('Help Me Improve Kestrine')).not.toBeNull();
  });
});
