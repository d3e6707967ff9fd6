// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, useNavigate } from 'react-router';
import { configureLogForwarding, type LogSink } from '@kestrine/diagnostics';
import { ContextualHelpProvider } from '@kestrine/ui';
import { ThemedProviders } from './RenderTree';
import { App } from './App';
import { OPEN_SHORTCUTS_EVENT } from '../help/hotkeys';

const lines: string[] = [];
const sink: LogSink = { write: async (_level, message) => { lines.push(message); } };
let navigate: ReturnType<typeof useNavigate> | null = null;

function NavigateHandle() {
  navigate = useNavigate();
  return null;
}

describe('the application component on a first launch', () => {
  beforeAll(() => {
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }));
    vi.stubGlobal('ResizeObserver', class { observe() {} disconnect() {} });
    // The toast engine schedules its placement per frame; jsdom has no frames.
    window.requestAnimationFrame ??= (cb: FrameRequestCallback) => window.setTimeout(() => cb(performance.now()), 16);
    window.cancelAnimationFrame ??= (id: number) => window.clearTimeout(id);
    configureLogForwarding({ loader: async () => sink, inShell: () => true });
    document.body.innerHTML = '<div id="root"></div>';
    localStorage.clear();
  });
  afterAll(() => {
    cleanup();
    configureLogForwarding();
    vi.unstubAllGlobals();
  });

  it('redirects to the home, keeps the workspace inert behind the splash, then logs page views', async () => {
    render(
      <ThemedProviders>
        <MemoryRouter initialEntries={['/']}>
          <NavigateHandle />
          <ContextualHelpProvider>
            <App />
          </ContextualHelpProvider>
        </MemoryRouter>
      </ThemedProviders>,
      { container: document.getElementById('root')! },
    );
    const workspace = document.querySelector('[data-workspace]')!;
    expect(workspace.getAttribute('data-workspace')).toBe('waiting');
    expect(workspace.hasAttribute('inert')).toBe(true);
    await waitFor(() => expect(screen.getByTestId('page-title').textContent).toBe('Studio'));
    await waitFor(() => expect(document.querySelector('[data-workspace="ready"]')).not.toBeNull(), { timeout: 3000 });
    expect(document.querySelector('[data-testid="splash"]')).toBeNull();
    expect(localStorage.getItem('po-launched')).toBe('1');
    await waitFor(() => expect(lines).toContain('Navigate: studio'));

    // The start-up work (listeners, log clean-up) runs once, not again with each page.
    const added = vi.spyOn(window, 'addEventListener');
    await act(async () => navigate!('/studio?tab=2'));
    await act(async () => navigate!('/transfer'));
    await waitFor(() => expect(lines.filter((l) => l.startsWith('Navigate:'))).toEqual(['Navigate: studio', 'Navigate: transfer']));
    expect(added.mock.calls.filter(([name]) => name === OPEN_SHORTCUTS_EVENT)).toEqual([]);
    added.mockRestore();
  });
});
