// @vitest-environment jsdom
// The launch offer waits for the first-run step and goes through the start-up prompt budget:
// never in a first run (not even a critical update), and closing the offer gives its slot back.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor, act, fireEvent } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { ContextualHelpProvider } from '@kestrine/ui';
import { createPromptBudget, noteFirstRunFinished, PromptBudgetProvider } from '@kestrine/native-review';
import { stubMatchMedia } from '../../packages/ui/src/controls/testEvents';
import { UpdateLaunchHost } from './UpdateLaunchHost';
import type { UpdateCheck, UpdateInfo } from './updateCheck';

beforeAll(() => stubMatchMedia());
afterEach(() => cleanup());

function fakeCheck(info: UpdateInfo) {
  return {
    autoCheckEnabled: () => true,
    checkForUpdates: vi.fn(async () => info),
    shouldOffer: () => true,
    pickDownload: async () => ({ url: 'https://download.example/k.deb', size: 10, sha256: '0'.repeat(64) }),
    dismissUpdate: vi.fn(),
  } as unknown as UpdateCheck & { dismissUpdate: ReturnType<typeof vi.fn> };
}

function mount(info: UpdateInfo, sessionsBefore: number) {
  const stored = new Map<string, string>();
  if (sessionsBefore > 0) stored.set('kestrine_prompt_budget', JSON.stringify({ sessions: sessionsBefore, dismissedAt: {} }));
  const budget = createPromptBudget({
    prefix: 'kestrine',
    read: (k) => stored.get(k) ?? null,
    write: (k, v) => { stored.set(k, v); },
    report: () => {},
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  const check = fakeCheck(info);
  render(
    <MantineProvider>
      <ContextualHelpProvider>
        <PromptBudgetProvider budget={budget}>
          <UpdateLaunchHost ready check={check} inShell automated={false} wait={async () => {}} />
        </PromptBudgetProvider>
      </ContextualHelpProvider>
    </MantineProvider>,
  );
  return { check, budget };
}

const RECOMMENDED: UpdateInfo = { updateAvailable: true, latestVersion: '2.0.0', currentVersion: '1.0.0', severity: 'recommended' };
const settle = () => act(() => new Promise((r) => setTimeout(r, 50)));

describe('UpdateLaunchHost', () => {
  it('waits for the first-run step to settle, then offers through the budget; closing gives the slot back', async () => {
    const { check, budget } = mount(RECOMMENDED, 3);
    await waitFor(() => expect(check.checkForUpdates).toHaveBeenCalledWith(true));
    await settle();
    expect(screen.queryByText('Version 2.0.0')).toBeNull();
    act(() => noteFirstRunFinished());
    await screen.findByText('Version 2.0.0');
    expect(budget.canShow('rating')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    await waitFor(() => expect(screen.queryByText('Version 2.0.0')).toBeNull());
    expect(check.dismissUpdate).toHaveBeenCalledWith('2.0.0');
    // The notice gave the slot back: a prompt may have the screen again.
    expect(budget.canShow('rating')).toBe(true);
  });

  it.each([
    ['a recommended update', RECOMMENDED],
    ['a critical update', { ...RECOMMENDED, severity: 'critical' }],
  ])('offers nothing in the first run of the application: %s', async (_name, info) => {
    const { check } = mount(info, 0);
    await waitFor(() => expect(check.checkForUpdates).toHaveBeenCalled());
    await settle();
    expect(screen.queryByText('Version 2.0.0')).toBeNull();
  });
});
