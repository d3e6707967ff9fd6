// @vitest-environment jsdom
// Prompts wait while any modal dialog is open, whatever built it; a prompt's own dialog holds
// nothing back; the budget frees them the settle time after the last dialog closed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { promptBudget, SETTLE_MS } from '@kestrine/native-review';
import { dialogOpen, holdPromptsForDialogs, setPromptHold } from './promptHold';

const dialog = (attrs: Record<string, string>, html = '') => {
  const el = document.createElement('section');
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  el.innerHTML = html;
  document.body.appendChild(el);
  return el;
};

beforeEach(() => vi.useFakeTimers());
afterEach(async () => {
  document.body.innerHTML = '';
  setPromptHold('dialog', false);
  await vi.advanceTimersByTimeAsync(SETTLE_MS);
  vi.useRealTimers();
});

describe('dialogOpen', () => {
  it.each<[string, Record<string, string>, string, boolean]>([
    ['a modal dialog', { role: 'dialog', 'aria-modal': 'true' }, '', true],
    ['a prompt marked on itself', { role: 'dialog', 'aria-modal': 'true', 'data-prompt-dialog': '' }, '', false],
    ['a dialog holding a prompt mark', { role: 'dialog', 'aria-modal': 'true' }, '<span hidden data-prompt-dialog></span>', false],
    ['a closed sheet kept mounted', { role: 'dialog', 'aria-modal': 'true', 'data-open': 'false' }, '', false],
    ['a hidden dialog', { role: 'dialog', 'aria-modal': 'true', hidden: '' }, '', false],
    ['a non-modal region', { role: 'dialog' }, '', false],
  ])('%s', (_what, attrs, html, open) => {
    dialog(attrs, html);
    expect(dialogOpen(document)).toBe(open);
  });
});

describe('holdPromptsForDialogs', () => {
  it('holds the budget while a dialog is in the page, and frees it the settle time after it went', async () => {
    const stop = holdPromptsForDialogs(document);
    expect(promptBudget.isBusy()).toBe(false);
    const el = dialog({ role: 'dialog', 'aria-modal': 'true' });
    await vi.advanceTimersByTimeAsync(0);
    expect(promptBudget.isBusy()).toBe(true);
    // A prompt opening over it changes nothing.
    dialog({ role: 'dialog', 'aria-modal': 'true', 'data-prompt-dialog': '' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(promptBudget.isBusy()).toBe(true);
    el.remove();
    await vi.advanceTimersByTimeAsync(SETTLE_MS - 1);
    expect(promptBudget.isBusy()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(promptBudget.isBusy()).toBe(false);
    stop();
  });

  it('a dialog that closes by attribute lets go as well; stopping lets go', async () => {
    const el = dialog({ role: 'dialog', 'aria-modal': 'true' });
    const stop = holdPromptsForDialogs(document);
    expect(promptBudget.isBusy()).toBe(true);
    el.setAttribute('data-open', 'false');
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    expect(promptBudget.isBusy()).toBe(false);
    el.setAttribute('data-open', 'true');
    await vi.advanceTimersByTimeAsync(0);
    expect(promptBudget.isBusy()).toBe(true);
    stop();
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    expect(promptBudget.isBusy()).toBe(false);
  });
});
