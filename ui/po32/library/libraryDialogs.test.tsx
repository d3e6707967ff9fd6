// @vitest-environment jsdom
// Unsaved edits in the Library's dialogs keep start-up prompts away until saved or closed.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { PromptBudgetProvider, type PromptBudget } from '@kestrine/native-review';
import { stubMatchMedia } from '../../packages/ui/src/controls/testEvents';
import { EditTagsDialog, RenameDialog } from './LibraryDialogs';
import type { LibraryItems } from './libraryItems';
import type { LibraryItem } from './libraryRecords';

beforeAll(() => {
  stubMatchMedia();
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterEach(cleanup);

function countingBudget() {
  const state = { held: 0 };
  const budget = {
    startSession: () => () => {},
    beginTask: () => {
      state.held += 1;
      return () => void (state.held -= 1);
    },
  } as unknown as PromptBudget;
  return { budget, state };
}

const item = { id: 'a', name: 'Dusty Kit', tags: ['lofi'] } as unknown as LibraryItem;
const model = {} as LibraryItems;

describe('Library dialogs hold prompts while edits are unsaved', () => {
  it('Rename holds while the name differs and lets go when closed', () => {
    const { budget, state } = countingBudget();
    const ui = (on: LibraryItem | null) => (
      <MantineProvider>
        <PromptBudgetProvider budget={budget}>
          <RenameDialog item={on} onClose={() => {}} model={model} onError={() => {}} />
        </PromptBudgetProvider>
      </MantineProvider>
    );
    const { rerender } = render(ui(item));
    const field = screen.getByLabelText('Name') as HTMLInputElement;
    expect(state.held).toBe(0);
    fireEvent.change(field, { target: { value: 'Dusty Kit 2' } });
    expect(state.held).toBe(1);
    fireEvent.change(field, { target: { value: 'Dusty Kit' } });
    expect(state.held).toBe(0);
    fireEvent.change(field, { target: { value: 'Other' } });
    rerender(ui(null));
    expect(state.held).toBe(0);
  });

  it('Edit Tags holds only while the tags differ', () => {
    const { budget, state } = countingBudget();
    render(
      <MantineProvider>
        <PromptBudgetProvider budget={budget}>
          <EditTagsDialog item={item} onClose={() => {}} model={model} knownTags={[]} onError={() => {}} />
        </PromptBudgetProvider>
      </MantineProvider>,
    );
    expect(state.held).toBe(0);
    const field = screen.getByPlaceholderText('Add a tag');
    // Backspace in the empty field takes the last tag off.
    fireEvent.keyDown(field, { key: 'Backspace' });
    expect(state.held).toBe(1);
  });
});

describe('Edit Tags', () => {
  it.each([
    ['a tag still being typed is saved with the others', ' crisp ', ['lofi', 'crisp']],
    ['a typed tag that is already there is not doubled', 'lofi', ['lofi']],
    ['nothing typed saves the tags as they are', '', ['lofi']],
  ])('%s', async (_n, typed, saved) => {
    const calls: string[][] = [];
    const tagsModel = { setTags: async (_i: LibraryItem, tags: string[]) => void calls.push(tags) } as unknown as LibraryItems;
    let closed = 0;
    render(
      <MantineProvider>
        <EditTagsDialog item={item} onClose={() => closed++} model={tagsModel} knownTags={['lofi', 'dusty']} onError={() => {}} />
      </MantineProvider>,
    );
    const field = screen.getByPlaceholderText('Add a tag');
    field.focus();
    fireEvent.change(field, { target: { value: typed } });
    // Pressing Save does not take focus from the field (its blur would move the buttons).
    const save = screen.getByRole('button', { name: 'Save' });
    expect(fireEvent.mouseDown(save)).toBe(false);
    fireEvent.click(save);
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual([saved]);
    expect(closed).toBe(1);
  });
});
