// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useRef, useState } from 'react';
import { MantineProvider, Modal } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { installManagedModalEscape, openManagedModal, resetManagedModals } from '../../../../shell/startup/managedModals';
import { LayerProvider, nestedModalZ } from './LayerZ';
import { escapeDepth, onEscapeStackChange, setManagedModalResolver, useEscapeLayer } from './escapeStack';
import { useFocusTrap } from './focusTrap';
import { registerModal, registerSheetFooter, registerSideSheet } from './registries';
import { Sheet } from './Sheet';
import { installPointerEvent, stubMatchMedia } from '../controls/testEvents';

beforeAll(() => {
  stubMatchMedia();
  installPointerEvent();
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
});
afterEach(() => cleanup());

const esc = (target: Element | Document = document.activeElement ?? document.body) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  });

function Layer({ name, log, z }: { name: string; log: string[]; z?: number }) {
  const [open, setOpen] = useState(true);
  useEscapeLayer(open, () => {
    log.push(name);
    setOpen(false);
  });
  return open ? <div data-fnw-back-layer="" style={{ zIndex: z ?? 210 }} data-testid={name} /> : null;
}

describe('Escape stack', () => {
  it('closes the most recently activated layer first, one per press', () => {
    const log: string[] = [];
    const changes = vi.fn();
    const off = onEscapeStackChange(changes);
    const { rerender } = render(<Layer name="a" log={log} />);
    rerender(<><Layer name="a" log={log} /><Layer name="b" log={log} /></>);
    expect(escapeDepth()).toBe(2);
    esc();
    expect(log).toEqual(['b']);
    esc();
    expect(log).toEqual(['b', 'a']);
    expect(escapeDepth()).toBe(0);
    expect(changes).toHaveBeenCalled();
    off();
  });

  it.each([
    ['inside a menu', '<div role="menu"><button id="t">x</button></div>'],
    ['inside a Mantine dropdown', '<div class="mantine-Popover-dropdown"><button id="t">x</button></div>'],
    ['inside a dialog that is not a back layer', '<div role="dialog"><button id="t">x</button></div>'],
    ['while a foreign modal is on top', '<div aria-modal="true" style="z-index:500"><button id="t">x</button></div>'],
  ])('is ignored from %s', (_n, html) => {
    const log: string[] = [];
    render(<Layer name="a" log={log} />);
    const host = document.createElement('div');
    host.innerHTML = html;
    document.body.appendChild(host);
    esc(host.querySelector('#t')!);
    expect(log).toEqual([]);
    host.remove();
  });

  it('takes Escape from a menu marked data-fnw-layer-escape, and ignores handled and composing keys', () => {
    const log: string[] = [];
    render(<Layer name="a" log={log} />);
    const host = document.createElement('div');
    host.innerHTML = '<div role="menu" data-fnw-layer-escape=""><button id="t">x</button></div>';
    document.body.appendChild(host);
    act(() => {
      const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
      e.preventDefault();
      host.querySelector('#t')!.dispatchEvent(e);
      host.querySelector('#t')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, isComposing: true }));
    });
    expect(log).toEqual([]);
    esc(host.querySelector('#t')!);
    expect(log).toEqual(['a']);
    host.remove();
  });

  it('a foreign modal under the top back layer does not block it', () => {
    const log: string[] = [];
    const host = document.createElement('div');
    host.innerHTML = '<div aria-modal="true" style="z-index:200"></div>';
    document.body.appendChild(host);
    render(<Layer name="a" log={log} z={293} />);
    esc();
    expect(log).toEqual(['a']);
    host.remove();
  });
});

describe('nested layers and modal sheets', () => {
  function Gallery({ log }: { log: string[] }) {
    const [layer, setLayer] = useState(true);
    const [sheet, setSheet] = useState(false);
    useEscapeLayer(layer, () => {
      log.push('layer');
      setLayer(false);
    });
    return layer ? (
      <div data-fnw-back-layer="" style={{ zIndex: 290 }}>
        <LayerProvider zIndex={290}>
          <button onClick={() => setSheet(true)}>Open Nested Sheet</button>
          <Sheet
            modal
            title="Nested"
            open={sheet}
            onOpenChange={(o) => {
              log.push(`sheet ${o}`);
              setSheet(o);
            }}
          >
            <input aria-label="Note" />
          </Sheet>
        </LayerProvider>
      </div>
    ) : null;
  }

  it('a modal sheet inside a 290 layer uses 292 and 293, and Escape closes it before the layer', () => {
    const log: string[] = [];
    const { getByText } = render(<Gallery log={log} />);
    fireEvent.click(getByText('Open Nested Sheet'));
    const dialog = document.querySelector('[role="dialog"][data-fnw-back-layer]') as HTMLElement;
    const scrim = document.querySelector('.fnw-Sheet-scrim') as HTMLElement;
    expect(scrim.style.zIndex).toBe('292');
    expect(dialog.style.zIndex).toBe('293');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.documentElement.hasAttribute('data-fnw-modal-open')).toBe(true);
    esc();
    expect(log).toEqual(['sheet false']);
    esc();
    expect(log).toEqual(['sheet false', 'layer']);
    expect(document.documentElement.hasAttribute('data-fnw-modal-open')).toBe(false);
  });

  it.each([
    [null, undefined],
    [{ depth: 1, zIndex: 210 }, 270],
    [{ depth: 2, zIndex: 290 }, 292],
  ])('nestedModalZ(%o) = %s', (layer, want) => {
    expect(nestedModalZ(layer)).toBe(want);
  });
});

describe('one Escape press closes one layer with the modal manager', () => {
  function KitLayer({ log, z }: { log: string[]; z: number }) {
    const [open, setOpen] = useState(true);
    return (
      <Modal
        opened={open}
        onClose={() => {
          log.push('kit');
          setOpen(false);
        }}
        title="Kit"
        zIndex={z}
        closeOnEscape={false}
        transitionProps={{ duration: 0 }}
        style={{ zIndex: z }}
        attributes={{ content: { 'data-fnw-back-layer': '' } }}
      >
        <EscapeCloser active={open} onEscape={() => { log.push('kit'); setOpen(false); }} />
      </Modal>
    );
  }
  function EscapeCloser({ active, onEscape }: { active: boolean; onEscape: () => void }) {
    useEscapeLayer(active, onEscape);
    return <button>inside</button>;
  }

  it.each([
    ['a managed modal over a kit layer closes alone', 290, 400, ['managed'], ['managed', 'kit']],
    ['a kit layer over a managed modal closes alone', 400, 200, ['kit'], ['kit', 'managed']],
  ])('%s', async (_n, kitZ, managedZ, afterOne, afterTwo) => {
    resetManagedModals();
    const remove = installManagedModalEscape();
    const log: string[] = [];
    render(
      <MantineProvider>
        <ModalsProvider>
          <KitLayer log={log} z={kitZ} />
        </ModalsProvider>
      </MantineProvider>,
    );
    act(() => {
      openManagedModal({ modalId: 'm', title: 'Managed', children: 'x', zIndex: managedZ, style: { zIndex: managedZ }, transitionProps: { duration: 0 }, onClose: () => log.push('managed') });
    });
    await vi.waitFor(() => expect(document.querySelector('[data-managed-modal-id="m"] [role="dialog"]')).not.toBeNull());
    esc(document.body);
    await vi.waitFor(() => expect(log).toEqual(afterOne));
    esc(document.body);
    await vi.waitFor(() => expect(log).toEqual(afterTwo));
    remove();
    setManagedModalResolver(null);
  });
});

describe('focus trap', () => {
  function Trap({ active }: { active: boolean }) {
    const ref = useRef<HTMLDivElement>(null);
    useFocusTrap(active, ref);
    return (
      <div ref={ref}>
        <button>first</button>
        <button>second</button>
      </div>
    );
  }

  it('pulls focus back, allows portals, and returns focus to the opener', () => {
    const outside = document.createElement('button');
    outside.textContent = 'opener';
    const portal = document.createElement('div');
    portal.setAttribute('data-portal', 'true');
    portal.innerHTML = '<button>in portal</button>';
    document.body.append(outside, portal);
    outside.focus();
    const { rerender, getByText } = render(<Trap active />);
    getByText('second').focus();
    act(() => outside.focus());
    expect(document.activeElement).toBe(getByText('second'));
    act(() => (portal.firstElementChild as HTMLElement).focus());
    expect(document.activeElement).toBe(portal.firstElementChild);
    rerender(<Trap active={false} />);
    expect(document.activeElement).toBe(outside);
    outside.remove();
    portal.remove();
  });
});

describe('registries', () => {
  it('marks open modals, keeps the largest footer and the latest side sheet', () => {
    const root = document.documentElement;
    const listener = vi.fn();
    const a = registerModal();
    const b = registerModal();
    expect(root.hasAttribute('data-fnw-modal-open')).toBe(true);
    a();
    a();
    expect(root.hasAttribute('data-fnw-modal-open')).toBe(true);
    b();
    expect(root.hasAttribute('data-fnw-modal-open')).toBe(false);
    void listener;
    registerSheetFooter('x', 60);
    registerSheetFooter('y', 90);
    expect(root.style.getPropertyValue('--fnw-sheet-footer')).toBe('90px');
    registerSheetFooter('y', null);
    expect(root.style.getPropertyValue('--fnw-sheet-footer')).toBe('60px');
    registerSheetFooter('x', null);
    expect(root.style.getPropertyValue('--fnw-sheet-footer')).toBe('');
    registerSideSheet('p', { left: 0, right: 10 });
    registerSideSheet('q', { left: 5, right: 20 });
    registerSideSheet('p', { left: 1, right: 11 });
    expect(root.style.getPropertyValue('--fnw-sheet-right')).toBe('20px');
    registerSideSheet('q', null);
    expect(root.style.getPropertyValue('--fnw-sheet-right')).toBe('11px');
    registerSideSheet('p', null);
    expect(root.style.getPropertyValue('--fnw-sheet-left')).toBe('');
  });
});

describe('sheet behaviour', () => {
  function Host(props: { modal?: boolean; onDetent?: (d: string) => void; onOpen?: (o: boolean) => void; initial?: 'peek' | 'half' | 'full' }) {
    const [detent, setDetent] = useState(props.initial ?? 'half');
    const [open, setOpen] = useState(true);
    return (
      <Sheet
        title="Tools"
        modal={props.modal}
        presentation="bottom"
        open={open}
        onOpenChange={(o) => {
          props.onOpen?.(o);
          setOpen(o);
        }}
        detent={detent}
        onDetentChange={(d) => {
          props.onDetent?.(d);
          setDetent(d);
        }}
      >
        <input aria-label="Name" />
      </Sheet>
    );
  }

  it('focusing a text field in a half-height bottom sheet moves it to full', () => {
    const onDetent = vi.fn();
    const { getByLabelText, container } = render(<Host onDetent={onDetent} />);
    act(() => getByLabelText('Name').focus());
    expect(onDetent).toHaveBeenCalledWith('full');
    expect(container.querySelector('[data-detent]')!.getAttribute('data-detent')).toBe('full');
  });

  it('grabber keys move one detent, and announce the height', () => {
    const onOpen = vi.fn();
    const { getByLabelText, container } = render(<Host modal onOpen={onOpen} />);
    const grabber = getByLabelText('Resize Tools');
    expect(grabber.getAttribute('aria-keyshortcuts')).toBe('ArrowUp ArrowDown');
    fireEvent.keyDown(grabber, { key: 'ArrowUp' });
    const root = document.querySelector('.fnw-Sheet') as HTMLElement;
    expect(root.getAttribute('data-detent')).toBe('full');
    expect(document.querySelector('[aria-live="polite"]')!.textContent).toBe('Tools, full height');
    fireEvent.keyDown(grabber, { key: 'ArrowDown' });
    fireEvent.keyDown(grabber, { key: 'ArrowDown' });
    expect(onOpen).toHaveBeenCalledWith(false);
    expect(root.getAttribute('data-open')).toBe('false');
    void container;
  });

  it('a slow grabber drag settles on the nearest detent; cancel leaves it where it was', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const onDetent = vi.fn();
    const { getByLabelText } = render(<Host onDetent={onDetent} initial="peek" />);
    const grabber = getByLabelText('Resize Tools');
    // Without measurements the fallback heights apply: peek 64, half 50 %, full 86 % of the window.
    const half = window.innerHeight * 0.5;
    fireEvent.pointerDown(grabber, { pointerId: 1, clientY: 700, button: 0, pointerType: 'mouse' });
    fireEvent.pointerMove(grabber, { pointerId: 1, clientY: 690, pointerType: 'mouse' });
    fireEvent.pointerMove(grabber, { pointerId: 1, clientY: 700 - (half - 64) - 20, pointerType: 'mouse' });
    const root = document.querySelector('.fnw-Sheet') as HTMLElement;
    expect(root.hasAttribute('data-dragging')).toBe(true);
    expect(root.style.getPropertyValue('--fnw-sheet-drag')).toBe(`${half + 20}px`);
    fireEvent.pointerCancel(grabber, { pointerId: 1 });
    expect(onDetent).not.toHaveBeenCalled();
    expect(root.hasAttribute('data-dragging')).toBe(false);
    fireEvent.pointerDown(grabber, { pointerId: 2, clientY: 700, button: 0, pointerType: 'mouse' });
    fireEvent.pointerMove(grabber, { pointerId: 2, clientY: 690, pointerType: 'mouse' });
    vi.setSystemTime(Date.now() + 2000);
    fireEvent.pointerMove(grabber, { pointerId: 2, clientY: 700 - (half - 64) + 30, pointerType: 'mouse' });
    fireEvent.pointerUp(grabber, { pointerId: 2, clientY: 700 - (half - 64) + 30, pointerType: 'mouse' });
    expect(onDetent).toHaveBeenLastCalledWith('half');
    // The click after a drag is swallowed, the next one cycles.
    fireEvent.click(grabber);
    expect(root.getAttribute('data-detent')).toBe('half');
    fireEvent.click(grabber);
    expect(root.getAttribute('data-detent')).toBe('full');
    vi.useRealTimers();
  });

  it('a fast downward fling from half closes a dismissable modal sheet', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const onOpen = vi.fn();
    const { getByLabelText } = render(<Host modal onOpen={onOpen} />);
    const grabber = getByLabelText('Resize Tools');
    fireEvent.pointerDown(grabber, { pointerId: 1, clientY: 300, button: 0, pointerType: 'touch' });
    vi.setSystemTime(Date.now() + 10);
    fireEvent.pointerMove(grabber, { pointerId: 1, clientY: 310, pointerType: 'touch' });
    vi.setSystemTime(Date.now() + 10);
    fireEvent.pointerMove(grabber, { pointerId: 1, clientY: 330, pointerType: 'touch' });
    fireEvent.pointerUp(grabber, { pointerId: 1, clientY: 330, pointerType: 'touch' });
    expect(onOpen).toHaveBeenCalledWith(false);
    vi.useRealTimers();
  });

  it('a non-modal bottom sheet lowers on Escape only while above its lowest detent', () => {
    const onDetent = vi.fn();
    render(<Host onDetent={onDetent} initial="full" />);
    esc(document.body);
    expect(onDetent).toHaveBeenLastCalledWith('peek');
    expect(escapeDepth()).toBe(0);
  });

  it('an automatic modal sheet stands at the side or the bottom as the window resizes', () => {
    const size = (w: number, h: number) => {
      Object.defineProperty(window, 'innerWidth', { configurable: true, value: w });
      Object.defineProperty(window, 'innerHeight', { configurable: true, value: h });
      act(() => {
        window.dispatchEvent(new Event('resize'));
      });
    };
    size(1024, 768);
    const { getByRole } = render(<Sheet title="Tools" modal open onOpenChange={() => {}}><p>x</p></Sheet>);
    const root = () => getByRole('dialog').closest('[data-presentation]')!.getAttribute('data-presentation');
    const seen = [root()];
    for (const [w, h] of [[1000, 768], [400, 800], [390, 800], [800, 600]]) {
      size(w, h);
      seen.push(root());
    }
    expect(seen).toEqual(['side', 'side', 'bottom', 'bottom', 'side']);
  });
});
