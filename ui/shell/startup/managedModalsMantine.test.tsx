// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, render, waitFor } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { installManagedModalEscape, openManagedModal, resetManagedModals } from './managedModals';

describe('managed modals in the component library', () => {
  beforeAll(() => {
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }));
    resetManagedModals();
  });
  afterAll(() => vi.unstubAllGlobals());

  it('tags the dialog with its id and closes the newest one on Escape', async () => {
    render(<MantineProvider><ModalsProvider><span /></ModalsProvider></MantineProvider>);
    const remove = installManagedModalEscape();
    act(() => {
      openManagedModal({ modalId: 'first', title: 'First', children: 'one', transitionProps: { duration: 0 } });
      openManagedModal({ modalId: 'second', title: 'Second', children: 'two', transitionProps: { duration: 0 } });
    });
    await waitFor(() => expect(document.querySelector('[data-managed-modal-id="second"] [role="dialog"]')).not.toBeNull());
    act(() => {
      document.querySelector('[data-managed-modal-id="second"] [role="dialog"]')!
        .dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    });
    await waitFor(() => expect(document.querySelector('[data-managed-modal-id="second"]')).toBeNull());
    expect(document.querySelector('[data-managed-modal-id="first"]')).not.toBeNull();
    remove();
  });
});
