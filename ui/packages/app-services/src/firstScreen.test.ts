import { describe, expect, it, vi } from 'vitest';

// Each case gets the module fresh: the hold is once per page.
async function fresh() {
  vi.resetModules();
  return import('./firstScreen');
}

describe('work after the first screen', () => {
  it('runs at once when nothing holds it (a page mounted on its own, tests)', async () => {
    const { afterFirstScreen } = await fresh();
    expect(await afterFirstScreen(() => 'ran')).toBe('ran');
  });

  it('waits for the first screen once the shell holds it, then runs in order', async () => {
    const { afterFirstScreen, firstScreenShown, holdUntilFirstScreen, waitingForFirstScreen } = await fresh();
    holdUntilFirstScreen();
    const ran: string[] = [];
    const a = afterFirstScreen(() => ran.push('a'));
    const b = afterFirstScreen(() => ran.push('b'));
    await new Promise((r) => setTimeout(r, 20));
    expect([ran, waitingForFirstScreen()]).toEqual([[], true]);
    firstScreenShown();
    await Promise.all([a, b]);
    expect(ran).toEqual(['a', 'b']);
    expect(waitingForFirstScreen()).toBe(false);
    expect(await afterFirstScreen(() => 'later')).toBe('later');
  });

  it('runs anyway when the first screen never says so (the splash stays at most its limit)', async () => {
    vi.useFakeTimers();
    try {
      const { afterFirstScreen, holdUntilFirstScreen } = await fresh();
      holdUntilFirstScreen(1000);
      const task = vi.fn();
      const done = afterFirstScreen(task);
      await vi.advanceTimersByTimeAsync(999);
      expect(task).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(400);
      await done;
      expect(task).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
