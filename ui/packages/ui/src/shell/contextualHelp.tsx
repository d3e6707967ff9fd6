// Contextual help: hovered or focused controls publish a title and description that the
// guide shows. A tap on a touch screen does not count as asking for help.
import { Listeners } from '@kestrine/native';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useSyncExternalStore, type ReactNode, type SyntheticEvent } from 'react';

export interface HelpEntry {
  title: string;
  description: string;
}

interface HelpStore {
  get: () => HelpEntry | null;
  subscribe: (listener: () => void) => () => void;
  showHelp: (title: string, description: string) => void;
  clearHelp: () => void;
}

const HelpContext = createContext<HelpStore | null>(null);
const TOUCH_QUIET_MS = 800;

export function ContextualHelpProvider({ showOnTouch = false, children }: { showOnTouch?: boolean; children: ReactNode }) {
  const entry = useRef<HelpEntry | null>(null);
  const listeners = useRef(new Listeners());
  const lastTouch = useRef(-Infinity);
  const showOnTouchRef = useRef(showOnTouch);
  showOnTouchRef.current = showOnTouch;

  useEffect(() => {
    const onPointer = (e: PointerEvent) => {
      if (e.pointerType === 'touch' || e.pointerType === 'pen') lastTouch.current = performance.now();
    };
    const onTouch = () => { lastTouch.current = performance.now(); };
    window.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('touchstart', onTouch, true);
    return () => {
      window.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('touchstart', onTouch, true);
    };
  }, []);

  const store = useMemo<HelpStore>(() => {
    const notify = () => listeners.current.notify();
    return {
      get: () => entry.current,
      subscribe: (l) => {
        return listeners.current.add(l);
      },
      showHelp: (title, description) => {
        if (!showOnTouchRef.current && performance.now() - lastTouch.current < TOUCH_QUIET_MS) return;
        const now = entry.current;
        if (now && now.title === title && now.description === description) return;
        entry.current = { title, description };
        notify();
      },
      clearHelp: () => {
        if (entry.current === null) return;
        entry.current = null;
        notify();
      },
    };
  }, []);
  return <HelpContext.Provider value={store}>{children}</HelpContext.Provider>;
}

function useStore(name: string): HelpStore {
  const store = useContext(HelpContext);
  if (!store) throw new Error(`${name} must be used within a ContextualHelpProvider`);
  return store;
}

export function useContextualHelp(): { showHelp: (title: string, description: string) => void; clearHelp: () => void } {
  const store = useStore('useContextualHelp');
  return useMemo(() => ({ showHelp: store.showHelp, clearHelp: store.clearHelp }), [store]);
}

export function useHelpContent(): HelpEntry | null {
  const store = useStore('useHelpContent');
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** Native events a nested target has already answered. */
const handled = new WeakSet<Event>();

export interface HelpTargetProps {
  onMouseOver: (e: SyntheticEvent<HTMLElement>) => void;
  onFocus: (e: SyntheticEvent<HTMLElement>) => void;
  onMouseLeave: () => void;
  onBlur: () => void;
}

export function useHelpTarget(title: string, description: string): HelpTargetProps {
  const { showHelp, clearHelp } = useContextualHelp();
  const showing = useRef(false);
  const enter = useCallback((e: SyntheticEvent<HTMLElement>) => {
    const native = e.nativeEvent;
    if (handled.has(native)) {
      showing.current = false;
      return;
    }
    handled.add(native);
    // Content portalled elsewhere belongs to the target in React but not on the page.
    if (!(e.target instanceof Node) || !e.currentTarget.contains(e.target)) {
      showing.current = false;
      clearHelp();
      return;
    }
    showing.current = true;
    showHelp(title, description);
  }, [title, description, showHelp, clearHelp]);
  const leave = useCallback(() => {
    if (!showing.current) return;
    showing.current = false;
    clearHelp();
  }, [clearHelp]);
  return { onMouseOver: enter, onFocus: enter, onMouseLeave: leave, onBlur: leave };
}
