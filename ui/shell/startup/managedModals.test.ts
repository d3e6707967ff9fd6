// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { handleManagedEscape, resetManagedModals, topLayer, trackManagedModal } from './managedModals';

function modal(id: string, z: number, inner = '') {
  return `<div data-managed-modal-id="${id}" style="z-index:${z}"><div role="dialog" aria-modal="true" id="dlg-${id}">${inner}<button id="btn-${id}">x</button></div></div>`;
}

function escape(target: Element, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true, ...init });
  Object.defineProperty(event, 'target', { value: target });
  return event;
}

describe('the Escape rule for managed modals', () => {
  const closed: string[] = [];
  beforeEach(() => {
    closed.length = 0;
    resetManagedModals((id) => closed.push(id));
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('closes the most recent modal when it is the top layer, once', () => {
    document.body.innerHTML = modal('a', 200) + modal('b', 300);
    trackManagedModal('a', true);
    trackManagedModal('b', true);
    const e = escape(document.getElementById('btn-b')!);
    handleManagedEscape(e);
    expect(closed).toEqual(['b']);
    expect(e.defaultPrevented).toBe(true);
    handleManagedEscape(escape(document.getElementById('btn-b')!));
    expect(closed).toEqual(['b']);
  });

  it.each([
    ['an older modal on top of a newer one', () => { document.body.innerHTML = modal('a', 400) + modal('b', 300); trackManagedModal('a', true); trackManagedModal('b', true); }, 'btn-a'],
    ['a modal opened without Escape closing', () => { document.body.innerHTML = modal('a', 200); trackManagedModal('a', false); }, 'btn-a'],
    ['a top layer that is not a managed modal', () => { document.body.innerHTML = modal('a', 200) + '<div role="dialog" aria-modal="true" id="plain" style="z-index:900"><button id="btn-p">p</button></div>'; trackManagedModal('a', true); }, 'btn-p'],
    ['no modal at all', () => { document.body.innerHTML = '<button id="btn-x">x</button>'; }, 'btn-x'],
  ])('does nothing for %s', (_n, arrange, targetId) => {
    arrange();
    const e = escape(document.getElementById(targetId)!);
    handleManagedEscape(e);
    expect(closed).toEqual([]);
    expect(e.defaultPrevented).toBe(false);
  });

  it('lets a menu inside the modal take the key, marking the target for one tick', () => {
    vi.useFakeTimers();
    document.body.innerHTML = modal('a', 200, '<div role="menu"><button id="item">i</button></div>');
    trackManagedModal('a', true);
    const item = document.getElementById('item')!;
    handleManagedEscape(escape(item));
    expect(closed).toEqual([]);
    expect(item.hasAttribute('data-mantine-stop-propagation')).toBe(true);
    vi.advanceTimersByTime(0);
    expect(item.hasAttribute('data-mantine-stop-propagation')).toBe(false);
    vi.useRealTimers();
  });

  it('swallows a held-down Escape and leaves handled or composing events alone', () => {
    document.body.innerHTML = modal('a', 200);
    trackManagedModal('a', true);
    const target = document.getElementById('btn-a')!;
    const held = escape(target, { repeat: true });
    handleManagedEscape(held);
    expect(held.defaultPrevented).toBe(true);
    const handled = escape(target);
    handled.preventDefault();
    handleManagedEscape(handled);
    handleManagedEscape(escape(target, { isComposing: true }));
    expect(closed).toEqual([]);
  });

  it('ignores hidden layers when finding the top one', () => {
    document.body.innerHTML = modal('a', 200) + `<div hidden>${modal('b', 900)}</div>`;
    expect(topLayer(document)?.id).toBe('dlg-a');
  });
});
