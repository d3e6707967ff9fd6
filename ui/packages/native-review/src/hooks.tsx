// The budget for React: the provider, prompt slots and busy holders.
import { createContext, useCallback, useContext, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { PromptBudget, PromptKind } from './promptBudget';
import { subscribeSuccessMoment, successMomentUsed } from './instance';

const BudgetContext = createContext<PromptBudget | null>(null);

export function PromptBudgetProvider({ budget, children }: { budget: PromptBudget; children?: ReactNode }) {
  useEffect(() => budget.startSession(), [budget]);
  return <BudgetContext.Provider value={budget}>{children}</BudgetContext.Provider>;
}

export const usePromptBudget = () => useContext(BudgetContext);

/** While `active`, holds one busy task so that no prompt opens. */
export function usePromptBusy(active: boolean): void {
  const budget = useContext(BudgetContext);
  useEffect(() => {
    if (!active || !budget) return;
    return budget.beginTask();
  }, [active, budget]);
}

export interface PromptSlot {
  open: boolean;
  dismiss(): void;
  click(): void;
}

/** For a prompt that wants the screen while `due`. */
export function usePromptSlot(kind: PromptKind, due: boolean, placement: string): PromptSlot {
  const budget = useContext(BudgetContext);
  const [holding, setHolding] = useState(false);
  const [closedLocally, setClosedLocally] = useState(false);
  const s = useRef({ asked: false, waiting: false, holding: false, mounted: true, due });
  s.current.due = due;

  useEffect(() => {
    const st = s.current;
    st.mounted = true;
    return () => {
      st.mounted = false;
      // Looked at again at the end of the turn, so a remount in the same turn keeps everything.
      setTimeout(() => {
        if (st.mounted || !budget) return;
        if (st.waiting) budget.cancel(kind);
        if (st.holding) budget.release(kind);
        st.waiting = false;
        st.holding = false;
        st.asked = false;
      }, 0);
    };
  }, [budget, kind]);

  useEffect(() => {
    const st = s.current;
    if (!budget) {
      if (!due) setClosedLocally(false);
      return;
    }
    if (due && !st.asked) {
      st.asked = true;
      st.waiting = true;
      void budget.request(kind, placement).then((granted) => {
        st.waiting = false;
        if (!granted) return;
        if (!st.mounted || !st.due) {
          budget.release(kind);
          return;
        }
        st.holding = true;
        setHolding(true);
        budget.shown(kind);
      });
    } else if (!due) {
      if (st.waiting) budget.cancel(kind);
      if (st.holding) budget.release(kind);
      st.waiting = false;
      st.holding = false;
      st.asked = false;
      setHolding(false);
    }
  }, [budget, due, kind, placement]);

  const giveBack = useCallback((how: 'dismissed' | 'clicked') => {
    const st = s.current;
    if (!budget) {
      setClosedLocally(true);
      return;
    }
    if (!st.holding) return;
    st.holding = false;
    setHolding(false);
    budget[how](kind);
  }, [budget, kind]);

  const open = budget ? holding && due : due && !closedLocally;
  return { open, dismiss: () => giveBack('dismissed'), click: () => giveBack('clicked') };
}

/** Whether a success moment has been used in this run (the cross-sell card stays away). */
export function useSuccessMomentUsed(): boolean {
  return useSyncExternalStore(subscribeSuccessMoment, successMomentUsed);
}
