// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { gateReducer, useFirstRunGate, type GateEvent, type GateState } from './firstRunGate';
import { createAcknowledgementStore, isAcknowledgedThisRun } from './firstRunCheck';
import { firstRunFinished } from '@kestrine/native-review';

describe('gate transitions', () => {
  const cases: Array<[string, GateState, GateEvent, GateState]> = [
    ['needed when the check says so', 'checking', { type: 'checked', needed: true, pickerNeeded: false }, 'needed'],
    ['picker when acknowledged but the picker is pending', 'checking', { type: 'checked', needed: false, pickerNeeded: true }, 'picker'],
    ['done when acknowledged', 'checking', { type: 'checked', needed: false, pickerNeeded: false }, 'done'],
    ['the grace shows the dialog', 'checking', { type: 'grace' }, 'needed'],
    ['a late answer is ignored', 'needed', { type: 'checked', needed: false, pickerNeeded: false }, 'needed'],
    ['the grace after an answer changes nothing', 'done', { type: 'grace' }, 'done'],
    ['accepting with no choice made opens the picker', 'needed', { type: 'accepted', pickerNeeded: true }, 'picker'],
    ['accepting an existing user is done', 'needed', { type: 'accepted', pickerNeeded: false }, 'done'],
    ['finishing the picker is done', 'picker', { type: 'pickerFinished' }, 'done'],
  ];
  it.each(cases)('%s', (_n, from, event, to) => {
    expect(gateReducer(from, event)).toBe(to);
  });
});

describe('the gate over a store', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    localStorage.clear();
  });

  function slowStore(answerAfterMs: number, needed: boolean) {
    const written: unknown[] = [];
    const store = createAcknowledgementStore(
      () => new Promise((r) => setTimeout(() => r(needed ? null : { version: 1, acknowledgedAt: 'x' }), answerAfterMs)),
      async (record) => { written.push(record); },
    );
    return { store, written };
  }

  it('waits 500 ms from mount once ready, then shows the dialog; the late answer is ignored', async () => {
    const { store } = slowStore(5000, false);
    const { result, rerender } = renderHook(({ ready }) => useFirstRunGate({ ready, store }), { initialProps: { ready: false } });
    await act(async () => { await vi.advanceTimersByTimeAsync(2000); });
    expect(result.current.state).toBe('checking');
    rerender({ ready: true });
    await act(async () => { await vi.advanceTimersByTimeAsync(1); });
    expect(result.current.state).toBe('needed');
    await act(async () => { await vi.advanceTimersByTimeAsync(5000); });
    expect(result.current.state).toBe('needed');
  });

  it('an answer within the grace decides; a first start goes to the picker and writes the record', async () => {
    const { store, written } = slowStore(100, true);
    const { result } = renderHook(() => useFirstRunGate({ ready: true, store }));
    await act(async () => { await vi.advanceTimersByTimeAsync(150); });
    expect(result.current.state).toBe('needed');
    await act(async () => result.current.accept());
    expect(result.current.state).toBe('picker');
    expect(localStorage.getItem('po_device_picker_pending')).toBe('true');
    expect(written).toEqual([{ version: 1, acknowledgedAt: expect.any(String) }]);
    await expect(store.check()).resolves.toBe(false);
    // The first-run steps are done only once the picker is answered: then the prompts that
    // wait for them (the consent prompt at the first export) may come.
    expect(firstRunFinished()).toBe(false);
    act(() => result.current.finishPicker());
    expect(result.current.state).toBe('done');
    expect(isAcknowledgedThisRun()).toBe(true);
    expect(firstRunFinished()).toBe(true);
  });

  it.each([
    ['a record of version 1', { version: 1, acknowledgedAt: 't' }, false],
    ['a later version', { version: 2 }, false],
    ['version 0', { version: 0 }, true],
    ['a text version', { version: '1' }, true],
    ['nothing', undefined, true],
  ])('check: %s means needed = %s', async (_n, record, needed) => {
    const store = createAcknowledgementStore(async () => record, async () => {});
    await expect(store.check()).resolves.toBe(needed);
  });

  it('an unreadable record asks again; the answer is read once per run', async () => {
    const read = vi.fn(async () => { throw new Error('failed to deserialize store'); });
    const store = createAcknowledgementStore(read, async () => {});
    await expect(store.check()).resolves.toBe(true);
    await expect(store.check()).resolves.toBe(true);
    expect(read).toHaveBeenCalledTimes(1);
  });
});
