// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, render, waitFor } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { openManagedConfirm, resetManagedModals } from '../../../../shell/startup/managedModals';

describe('managed confirmations', () => {
  beforeAll(() => {
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }));
    resetManagedModals();
  });
  afterAll(() => vi.unstubAllGlobals());

  it.each([
    ['a dangerous one gets the danger fill and a trash icon', true],
    ['a plain one keeps the ordinary button', false],
  ])('%s, both sit on the confirm layer', async (_name, danger) => {
    render(<MantineProvider><ModalsProvider><span /></ModalsProvider></MantineProvider>);
    const id = `c-${danger}`;
    act(() => {
      openManagedConfirm({ modalId: id, title: 'Delete?', labels: { confirm: 'Delete', cancel: 'Cancel' }, danger, transitionProps: { duration: 0 } });
    });
    const root = await waitFor(() => {
      const el = document.querySelector<HTMLElement>(`[data-managed-modal-id="${id}"]`);
      expect(el).not.toBeNull();
      return el!;
    });
    expect(root.hasAttribute('data-fnw-confirm')).toBe(true);
    expect(root.style.getPropertyValue('--mb-z-index')).toBe('290');
    const confirm = [...root.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Delete')!;
    expect(confirm.hasAttribute('data-fnw-destructive')).toBe(danger);
    expect(confirm.style.backgroundColor.includes('--ks-danger-fill')).toBe(danger);
    expect(!!confirm.querySelector('svg')).toBe(danger);
  });
});
