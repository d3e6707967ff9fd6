// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { cleanup, renderHook } from '@testing-library/react';
import { promptBudget, SETTLE_MS } from '@kestrine/native-review';
import { beginPromptTask, holdResumeReset, resumeResetHeld, usePageTask } from './pageTasks';

describe('page tasks', () => {
  it('hold prompts and resume resets until the last holder lets go', () => {
    vi.useFakeTimers();
    const endA = beginPromptTask();
    const endB = beginPromptTask();
    expect(promptBudget.isBusy()).toBe(true);
    endA();
    endA(); // a second end must not free B's hold
    vi.advanceTimersByTime(SETTLE_MS * 2);
    expect(promptBudget.isBusy()).toBe(true);
    endB();
    vi.advanceTimersByTime(SETTLE_MS);
    expect(promptBudget.isBusy()).toBe(false);
    vi.useRealTimers();

    const none = holdResumeReset(false);
    expect(resumeResetHeld()).toBe(false);
    const a = holdResumeReset(true);
    const b = holdResumeReset(true);
    a();
    a();
    none();
    expect(resumeResetHeld()).toBe(true);
    b();
    expect(resumeResetHeld()).toBe(false);
  });

  it('usePageTask follows its flag and lets go when the component goes', () => {
    const { rerender, unmount } = renderHook(({ on }) => usePageTask(on), { initialProps: { on: false } });
    expect(resumeResetHeld()).toBe(false);
    rerender({ on: true });
    expect(resumeResetHeld()).toBe(true);
    rerender({ on: false });
    expect(resumeResetHeld()).toBe(false);
    rerender({ on: true });
    unmount();
    expect(resumeResetHeld()).toBe(false);
    cleanup();
  });
});
