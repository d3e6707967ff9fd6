// @vitest-environment jsdom
// The tooltips of the action bar, the stage's close button, the export folder, the engine's
// source button and the Library's "Save Current" icon: a dialog opened later always covers
// them (a page tooltip stacks under every dialog) and one opened while the pointer rests on
// the trigger closes a hovered tooltip.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { MemoryRouter } from 'react-router';
import type { ReactNode } from 'react';
import { ContextualHelpProvider, InstrumentStage, PageActionBar } from '@kestrine/ui';
import { installPointerEvent, stubMatchMedia } from '../../packages/ui/src/controls/testEvents';
import { PAGE_TOOLTIP_Z } from '../../packages/ui/src/controls/HoverTooltip';
import { registerModal } from '../../packages/ui/src/layers/registries';
import { stackingZ } from '../../packages/ui/src/layers/escapeStack';
import { ExportFolderCard } from '../settings/ExportFolderCard';
import { PocketwireButton, guideTexts } from '../help/GuideExtras';
import { LibraryHeader } from '../../po32/library/LibraryHeader';

vi.mock('@kestrine/app-services', async (original) => ({
  ...(await original<typeof import('@kestrine/app-services')>()),
  chosenExportFolder: () => Promise.resolve('/home/sam/Exports'),
}));

beforeAll(() => {
  stubMatchMedia((q) => q.includes('hover: hover') || q.includes('pointer: fine'));
  installPointerEvent();
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
});
afterEach(() => cleanup());

interface Case {
  screen: string;
  ui: ReactNode;
  trigger: () => Promise<HTMLElement>;
  tip: string;
  /** How the tooltip opens: a resting pointer, or a touch on a trigger its owner opens. */
  by: 'hover' | 'touch';
  /** The trigger sits in a dialog of its own: its tooltip stacks above that one, not under every dialog. */
  inDialog?: boolean;
}

const button = (name: string) => () => screen.findByRole('button', { name });

const cases: Case[] = [
  {
    screen: 'page action bar',
    ui: <PageActionBar placement="inline" leading={{ label: 'Show filters', icon: <span /> }} primary={{ id: 'send', label: 'Send' }} />,
    trigger: button('Show filters'), tip: 'Show filters', by: 'hover',
  },
  {
    screen: 'instrument stage',
    ui: <InstrumentStage opened onClose={() => {}} label="Stage" title="Stage" closeLabel="Close stage" instrument={<div />} />,
    trigger: button('Close stage'), tip: 'Close stage', by: 'hover', inDialog: true,
  },
  {
    screen: 'settings export folder',
    ui: <ExportFolderCard />,
    trigger: async () => (await screen.findByText('/home/sam/Exports', { selector: '[data-export-folder]' })) as HTMLElement,
    tip: '/home/sam/Exports', by: 'hover',
  },
  {
    screen: 'guide engine source',
    ui: <ContextualHelpProvider><PocketwireButton /></ContextualHelpProvider>,
    trigger: button(guideTexts.sourceName), tip: guideTexts.sourceTip, by: 'hover',
  },
  {
    screen: 'library Save Current icon',
    ui: <MemoryRouter><LibraryHeader sizeClass="compact" onSaveCurrent={() => {}} onAddWav={() => {}} /></MemoryRouter>,
    trigger: button('Save Current'), tip: 'Save Current', by: 'touch',
  },
];

// jsdom lays nothing out, so the floating layer may hide a shown tooltip: find it all the same.
const tooltip = (text: string) => screen.queryAllByRole('tooltip', { hidden: true }).find((t) => t.textContent === text) ?? null;

describe('tooltips and dialogs', () => {
  it.each(cases)('$screen: its tooltip stays under a dialog opened over it', async ({ ui, trigger, tip, by, inDialog }) => {
    render(<MantineProvider>{ui}</MantineProvider>);
    const el = await trigger();
    if (by === 'hover') fireEvent.mouseEnter(el);
    else fireEvent.pointerDown(el, { pointerType: 'touch' });
    await waitFor(() => expect(tooltip(tip)).not.toBeNull());
    const z = Number(getComputedStyle(tooltip(tip)!).zIndex);
    if (inDialog) expect(z).toBeGreaterThan(stackingZ(el.closest('[role="dialog"]')!));
    else expect(z).toBe(PAGE_TOOLTIP_Z);
    if (by === 'touch') return;
    const dialog = document.createElement('section');
    document.body.appendChild(dialog);
    let close = () => {};
    act(() => { close = registerModal(() => dialog); });
    try {
      await waitFor(() => expect(tooltip(tip)).toBeNull());
    } finally {
      close();
      dialog.remove();
    }
  });
});
