// @vitest-environment jsdom
// The sheet forms of dialogs and step popovers, the step inside a host sheet, and a feature
// card covered by another dialog. jsdom lays nothing out: window and content sizes come from
// the test.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { Button, MantineProvider } from '@mantine/core';
import { ResponsiveDialog } from './ResponsiveDialog';
import { StepPopover } from './StepPopover';
import { FeatureCard } from './FeatureCard';
import { Sheet } from '../layers/Sheet';
import { installPointerEvent, stubMatchMedia } from '../controls/testEvents';

let fitHeight = 0;

beforeEach(() => {
  stubMatchMedia();
  installPointerEvent();
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(performance.now()), 0) as unknown as number);
  vi.stubGlobal('cancelAnimationFrame', (id: number) => clearTimeout(id));
  vi.stubGlobal('CSS', { escape: (s: string) => s });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const h = this.matches('.fnw-Sheet-fit') ? fitHeight : 0;
    return { width: 0, height: h, top: 0, left: 0, right: 0, bottom: h, x: 0, y: 0, toJSON() {} } as DOMRect;
  });
  // Every element has a box here (jsdom draws none).
  vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(() => [{}] as unknown as DOMRectList);
  fitHeight = 0;
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: 800 });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const windowWidth = (w: number) => Object.defineProperty(window, 'innerWidth', { configurable: true, value: w });
const frames = () => act(() => new Promise((r) => setTimeout(r, 20)));
const esc = () => act(() => {
  (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
});
const wrap = (node: ReactNode) => <MantineProvider>{node}</MantineProvider>;

describe('ResponsiveDialog as a sheet', () => {
  it.each([
    // kind, window width, content height → detent (null: the centred modal)
    ['choice', 390, 200, 'half'],
    ['choice', 390, 600, 'full'], // taller than half of 800: opens full
    ['confirm', 390, 200, 'full'],
    ['editor', 700, 200, 'full'],
    ['choice', 700, 200, null],
  ] as const)('a %s dialog in a %i px window with %i px of content: %s', async (kind, width, content, detent) => {
    windowWidth(width);
    fitHeight = content;
    render(wrap(
      <ResponsiveDialog opened onClose={() => {}} title="Pick One" kind={kind} footer={<Button>Done</Button>}>
        <p>Body</p>
      </ResponsiveDialog>,
    ));
    await frames();
    const sheet = document.querySelector<HTMLElement>('.fnw-Sheet[data-modal]');
    if (detent === null) {
      expect(sheet).toBeNull();
      return;
    }
    expect(sheet!.getAttribute('data-presentation')).toBe('bottom');
    expect(sheet!.getAttribute('data-detent')).toBe(detent);
    expect(sheet!.getAttribute('role')).toBe('dialog');
    expect(screen.getByRole('button', { name: 'Close Pick One' })).toBeTruthy();
  });

  it('gives initial focus to the first eligible control, never a destructive one, and closes on Escape', async () => {
    windowWidth(390);
    const onClose = vi.fn();
    render(wrap(
      <ResponsiveDialog opened onClose={onClose} title="Delete?" kind="confirm" footer={<><Button>Keep</Button><Button data-fnw-destructive="">Delete</Button></>}>
        <p>Sure?</p>
      </ResponsiveDialog>,
    ));
    await frames();
    expect(document.activeElement?.textContent).toBe('Keep');
    esc();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('StepPopover', () => {
  function Host({ onApply }: { onApply: () => void }) {
    const [host, setHost] = useState(true);
    const [step, setStep] = useState(false);
    return (
      <>
        <span data-testid="host-state">{String(host)}</span>
        <Sheet modal open={host} onOpenChange={setHost} title="Track Options">
          <StepPopover
            trigger={<button type="button" onClick={() => setStep(true)}>Swing</button>}
            title="Swing Amount" opened={step} onClose={() => setStep(false)} primaryAction={{ label: 'Apply', onClick: onApply }}
          >
            <p>Step content</p>
          </StepPopover>
        </Sheet>
      </>
    );
  }

  it('inside a modal sheet enters as a step: back button, step title, footer action; Escape goes back to the trigger', async () => {
    windowWidth(390);
    const onApply = vi.fn();
    render(wrap(<Host onApply={onApply} />));
    await frames();
    const trigger = screen.getByRole('button', { name: 'Swing' });
    expect(trigger.getAttribute('aria-haspopup')).toBe('dialog');
    fireEvent.click(trigger);
    await frames();
    const title = document.querySelector<HTMLElement>('[data-sheet-step-title]')!;
    expect(title.tagName).toBe('H2');
    expect(title.textContent).toBe('Swing Amount');
    expect(screen.getByRole('button', { name: 'Back to Track Options' })).toBeTruthy();
    expect(document.querySelector('[data-sheet-step-body]')!.textContent).toBe('Step content');
    expect(document.querySelector('[data-sheet-step-footer]')!.textContent).toBe('Apply');
    expect(trigger.getAttribute('aria-expanded')).toBe('true');

    esc();
    await frames();
    expect(document.querySelector('[data-sheet-step-title]')).toBeNull();
    expect(screen.getByTestId('host-state').textContent).toBe('true');
    expect(document.activeElement).toBe(trigger);

    // Finishing with "close-host" closes the whole sheet.
    fireEvent.click(trigger);
    await frames();
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    await frames();
    expect(onApply).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('host-state').textContent).toBe('false');
  });

  it('on a phone opens as a bottom sheet with Cancel and the primary action; focus starts on a control that is not a text field and returns to the trigger', async () => {
    windowWidth(390);
    const onSave = vi.fn();
    function Rename() {
      const [open, setOpen] = useState(false);
      return (
        <StepPopover
          trigger={<button type="button" onClick={() => setOpen(true)}>Edit Name</button>}
          title="Rename" opened={open} onClose={() => setOpen(false)} primaryAction={{ label: 'Save', onClick: onSave }}
        >
          <input aria-label="Name" />
          <button type="button">Suggest</button>
        </StepPopover>
      );
    }
    render(wrap(<Rename />));
    const trigger = screen.getByRole('button', { name: 'Edit Name' });
    fireEvent.click(trigger);
    await frames();
    const sheet = document.querySelector<HTMLElement>('.fnw-Sheet[data-modal]')!;
    expect(sheet.getAttribute('data-detent')).toBe('full');
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    const footer = sheet.querySelector('[data-sheet-footer]')!;
    expect([...footer.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Cancel', 'Save']);
    expect(screen.getByRole('button', { name: 'Suggest' }).hasAttribute('data-autofocus')).toBe(true);
    expect(screen.getByLabelText('Name').hasAttribute('data-autofocus')).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await frames();
    expect(onSave).not.toHaveBeenCalled();
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(trigger);
  });
});

describe('FeatureCard', () => {
  it('lets go of focus while another dialog covers it, and takes it back when that dialog goes', async () => {
    windowWidth(1200);
    render(wrap(
      <FeatureCard opened title="Record" onBack={() => {}} actions={<><Button>Back</Button><Button>Start</Button></>}>
        <p>Ready.</p>
      </FeatureCard>,
    ));
    await frames();
    const layer = document.querySelector<HTMLElement>('.fnw-FeatureCard-layer')!;
    const start = screen.getByRole('button', { name: 'Start' });
    expect(document.activeElement).toBe(start);
    expect(layer.hasAttribute('data-covered')).toBe(false);

    const cover = document.createElement('div');
    cover.setAttribute('role', 'dialog');
    cover.setAttribute('aria-modal', 'true');
    cover.style.zIndex = '300';
    cover.innerHTML = '<button type="button">Allow</button>';
    await act(async () => { document.body.appendChild(cover); });
    await frames();
    expect(layer.hasAttribute('data-covered')).toBe(true);
    const allow = cover.querySelector('button')!;
    allow.focus();
    await frames();
    expect(document.activeElement).toBe(allow);

    await act(async () => { cover.remove(); });
    await frames();
    expect(layer.hasAttribute('data-covered')).toBe(false);
    expect(start.hasAttribute('data-autofocus')).toBe(true);
  });
});
