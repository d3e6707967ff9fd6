// The first-run gate's states: checking, then the welcome dialog, the device picker or done.
import { useCallback, useEffect, useReducer, useRef } from 'react';
import { choiceNeverMade, markPickerPending, pickerNeeded } from '@kestrine/app-services';
import { noteFirstRunFinished } from '@kestrine/native-review';
import { setAcknowledgedThisRun, type AcknowledgementStore } from './firstRunCheck';

export type GateState = 'checking' | 'needed' | 'picker' | 'done';
export type GateEvent =
  | { type: 'checked'; needed: boolean; pickerNeeded: boolean }
  | { type: 'grace' }
  | { type: 'accepted'; pickerNeeded: boolean }
  | { type: 'pickerFinished' };

export const READ_GRACE_MS = 500;

export function gateReducer(state: GateState, event: GateEvent): GateState {
  switch (event.type) {
    case 'checked':
      // An answer after the grace ran out is ignored.
      if (state !== 'checking') return state;
      return event.needed ? 'needed' : event.pickerNeeded ? 'picker' : 'done';
    case 'grace':
      return state === 'checking' ? 'needed' : state;
    case 'accepted':
      return state === 'needed' ? (event.pickerNeeded ? 'picker' : 'done') : state;
    case 'pickerFinished':
      return state === 'picker' ? 'done' : state;
  }
}

export function useFirstRunGate({ ready, store, graceMs = READ_GRACE_MS }: { ready: boolean; store: AcknowledgementStore; graceMs?: number }) {
  const [state, dispatch] = useReducer(gateReducer, 'checking');
  const stateRef = useRef(state);
  stateRef.current = state;
  const mountedAt = useRef(performance.now());

  // Done, whether no step was needed or the welcome and the picker were answered: the prompts
  // that wait for the first run (the consent prompt at the first success) may now come.
  useEffect(() => {
    if (state === 'done') noteFirstRunFinished();
  }, [state]);

  useEffect(() => {
    let live = true;
    store.check().then((needed) => {
      if (!live || stateRef.current !== 'checking') return;
      if (!needed) setAcknowledgedThisRun();
      dispatch({ type: 'checked', needed, pickerNeeded: pickerNeeded() });
    });
    return () => {
      live = false;
    };
  }, [store]);

  useEffect(() => {
    if (!ready) return;
    const wait = Math.max(0, mountedAt.current + graceMs - performance.now());
    const timer = setTimeout(() => dispatch({ type: 'grace' }), wait);
    return () => clearTimeout(timer);
  }, [ready, graceMs]);

  const accept = useCallback(() => {
    if (stateRef.current !== 'needed') return;
    const toPicker = choiceNeverMade();
    if (toPicker) markPickerPending();
    else setAcknowledgedThisRun();
    dispatch({ type: 'accepted', pickerNeeded: toPicker });
    store.acknowledge().catch((error) => console.warn('first-run acknowledgement not stored:', error));
  }, [store]);

  const finishPicker = useCallback(() => {
    setAcknowledgedThisRun();
    dispatch({ type: 'pickerFinished' });
  }, []);

  return { state, accept, finishPicker };
}
