// @vitest-environment jsdom
// StackNav in jsdom: the split list's keys and revealing an item inside the shown page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { MantineProvider } from '@mantine/core';
import { StackGroup, StackNav, StackRow, type StackPage } from './StackNav';
import { stubMatchMedia } from '../controls/testEvents';

beforeEach(() => {
  stubMatchMedia();
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  Element.prototype.scrollIntoView = vi.fn();
  vi.stubGlobal('CSS', { escape: (s: string) => s });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const ids = ['alpha', 'beta', 'gamma'];

function Stack({ item, onItemHandled, late = false, sizeClass }: { item?: string; onItemHandled?: () => void; late?: boolean; sizeClass?: 'compact' }) {
  const [path, setPath] = useState<string[]>(['beta']);
  const [more, setMore] = useState(false);
  const pages: StackPage[] = ids.map((id) => ({
    id,
    title: id[0].toUpperCase() + id.slice(1),
    render: () => (
      <div>
        <p id={`${id}-top`}>Top</p>
        {(!late || more) && <p id={`${id}-deep`}>Deep</p>}
      </div>
    ),
  }));
  return (
    <MantineProvider>
      <button type="button" onClick={() => setMore(true)}>Load More</button>
      <StackNav
        root={{ id: 'root', title: 'Options', render: () => <StackGroup label="All">{ids.map((id) => <StackRow key={id} id={id} label={id} />)}</StackGroup> }}
        pages={pages} path={path} onPathChange={(p) => setPath(p)} item={item} onItemHandled={onItemHandled} sizeClass={sizeClass}
      />
    </MantineProvider>
  );
}

describe('StackNav', () => {
  it('split: the list is a vertical tablist whose arrows wrap and Home and End go to its ends', () => {
    render(<Stack />);
    const list = screen.getByRole('tablist', { name: 'Options Sections' });
    expect(list.getAttribute('aria-orientation')).toBe('vertical');
    const tab = (id: string) => list.querySelector<HTMLElement>(`[data-stack-row="${id}"]`)!;
    expect(tab('beta').getAttribute('aria-selected')).toBe('true');
    expect([tab('alpha').tabIndex, tab('beta').tabIndex]).toEqual([-1, 0]);
    tab('beta').focus();
    const steps: Array<[string, string]> = [['ArrowDown', 'gamma'], ['ArrowDown', 'alpha'], ['ArrowUp', 'gamma'], ['Home', 'alpha'], ['ArrowUp', 'gamma'], ['End', 'gamma'], ['ArrowUp', 'beta']];
    for (const [key, id] of steps) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect([key, document.activeElement?.getAttribute('data-stack-row')]).toEqual([key, id]);
    }
    expect(screen.getByRole('tabpanel').getAttribute('aria-labelledby')).toBe(tab('beta').id);
  });

  it('reveals an item that is there: focusable, scrolled to the top, focused, handled once', () => {
    const handled = vi.fn();
    const { rerender } = render(<Stack item="beta-deep" onItemHandled={handled} />);
    const el = document.getElementById('beta-deep')!;
    expect(document.activeElement).toBe(el);
    expect(el.tabIndex).toBe(-1);
    expect(el.scrollIntoView).toHaveBeenCalledWith({ block: 'start' });
    expect(handled).toHaveBeenCalledTimes(1);
    rerender(<Stack item="beta-deep" onItemHandled={handled} />);
    expect(handled).toHaveBeenCalledTimes(1);
  });

  it('waits for an item that shows up later', async () => {
    const handled = vi.fn();
    render(<Stack item="beta-deep" onItemHandled={handled} late />);
    expect(handled).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Load More' }));
    await act(() => Promise.resolve());
    expect(document.activeElement?.id).toBe('beta-deep');
    expect(handled).toHaveBeenCalledTimes(1);
  });

  it('gives up on an item that never shows up after 3 s, calling onItemHandled all the same', () => {
    vi.useFakeTimers();
    const handled = vi.fn();
    render(<Stack item="nowhere" onItemHandled={handled} sizeClass="compact" />);
    act(() => { vi.advanceTimersByTime(2999); });
    expect(handled).not.toHaveBeenCalled();
    act(() => { vi.advanceTimersByTime(1); });
    expect(handled).toHaveBeenCalledTimes(1);
  });
});
