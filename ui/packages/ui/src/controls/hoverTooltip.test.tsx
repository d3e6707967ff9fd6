// @vitest-environment jsdom
// The kit's tooltip sits under every dialog when its trigger is on the page, just above the
// dialog its trigger sits in otherwise, and a dialog opened over its trigger closes it.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { stubMatchMedia } from './testEvents';
import { HoverTooltip, PAGE_TOOLTIP_Z, tooltipZ } from './HoverTooltip';
import { registerModal } from '../layers/registries';

beforeAll(() => stubMatchMedia((q) => q.includes('hover: hover') || q.includes('pointer: fine')));
afterEach(() => cleanup());

describe('HoverTooltip', () => {
  it('stacks under dialogs on the page, above the dialog that holds its trigger', () => {
    const page = document.createElement('span');
    document.body.appendChild(page);
    const root = document.createElement('div');
    root.style.setProperty('--mb-z-index', '270');
    root.innerHTML = '<section role="dialog" aria-modal="true"><button>in</button></section>';
    document.body.appendChild(root);
    const bar = document.createElement('nav');
    bar.style.zIndex = '200';
    bar.innerHTML = '<button>tab</button>';
    document.body.appendChild(bar);
    expect(tooltipZ(page)).toBe(PAGE_TOOLTIP_Z);
    expect(PAGE_TOOLTIP_Z).toBeLessThan(200);
    expect(tooltipZ(root.querySelector('button'))).toBe(271);
    expect(tooltipZ(bar.querySelector('button'))).toBe(201);
    bar.remove();
    page.remove();
    root.remove();
  });

  it('closes when a dialog opens over its trigger, though the pointer never moved', async () => {
    render(
      <MantineProvider>
        <HoverTooltip label="Pattern slot 38: empty"><span role="listitem">38</span></HoverTooltip>
      </MantineProvider>,
    );
    fireEvent.mouseEnter(screen.getByRole('listitem'));
    const tip = await screen.findByRole('tooltip');
    expect(tip.textContent).toBe('Pattern slot 38: empty');
    expect(getComputedStyle(tip).zIndex).toBe(String(PAGE_TOOLTIP_Z));
    const dialog = document.createElement('section');
    document.body.appendChild(dialog);
    let close = () => {};
    act(() => { close = registerModal(() => dialog); });
    await waitFor(() => expect(screen.queryByRole('tooltip')).toBeNull());
    close();
    dialog.remove();
  });
});
