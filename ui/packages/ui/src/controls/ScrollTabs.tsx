// Tabs whose list scrolls sideways with fading edges and chevrons, keeping the active tab in view.
import { Tabs, type TabsListProps, type TabsProps } from '@mantine/core';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useReducedMotion } from './inputHelpers';
import './controls.css';

export type TabsOverflow = 'none' | 'start' | 'end' | 'both';

export function tabsOverflow(scrollLeft: number, scrollWidth: number, clientWidth: number): TabsOverflow {
  const range = scrollWidth - clientWidth;
  if (range <= 1) return 'none';
  const start = scrollLeft > 1;
  const end = range - scrollLeft > 1;
  return start && end ? 'both' : start ? 'start' : end ? 'end' : 'none';
}

/** Where the list must scroll so the tab is in view with a 32 px margin, or null. */
export function scrollToReveal(tabLeft: number, tabRight: number, scrollLeft: number, clientWidth: number): number | null {
  let target: number | null = null;
  if (tabLeft - 32 < scrollLeft) target = Math.max(0, tabLeft - 32);
  else if (tabRight + 32 > scrollLeft + clientWidth) target = tabRight + 32 - clientWidth;
  if (target === null || Math.abs(target - scrollLeft) < 1) return null;
  return target;
}

interface Ctx {
  vertical: boolean;
  value: string | null;
}
const ScrollTabsContext = createContext<Ctx>({ vertical: false, value: null });

function ScrollTabsRoot(props: TabsProps) {
  const { value: controlled, defaultValue, onChange, orientation } = props;
  const [inner, setInner] = useState<string | null>(defaultValue ?? null);
  const value = controlled !== undefined ? controlled : inner;
  return (
    <ScrollTabsContext.Provider value={{ vertical: orientation === 'vertical', value }}>
      <Tabs
        {...props}
        value={value}
        onChange={(v) => {
          if (controlled === undefined) setInner(v);
          onChange?.(v);
        }}
        defaultValue={undefined}
      />
    </ScrollTabsContext.Provider>
  );
}

function ScrollTabsList({ className, ...props }: TabsListProps) {
  const { vertical, value } = useContext(ScrollTabsContext);
  const list = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState<TabsOverflow>('none');
  const reduced = useReducedMotion();
  const first = useRef(true);

  const update = useCallback(() => {
    const el = list.current;
    if (el) setOverflow(tabsOverflow(el.scrollLeft, el.scrollWidth, el.clientWidth));
  }, []);

  const reveal = useCallback((smooth: boolean) => {
    const el = list.current;
    const tab = el?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
    if (!el || !tab) return;
    const listBox = el.getBoundingClientRect();
    const box = tab.getBoundingClientRect();
    const left = box.left - listBox.left + el.scrollLeft;
    const target = scrollToReveal(left, left + box.width, el.scrollLeft, el.clientWidth);
    if (target === null) return;
    if (typeof el.scrollTo === 'function') el.scrollTo({ left: target, behavior: smooth ? 'smooth' : 'auto' });
    else el.scrollLeft = target;
  }, []);

  useLayoutEffect(() => {
    if (vertical) return;
    reveal(!first.current && !reduced);
    first.current = false;
    update();
  }, [value, vertical]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const el = list.current;
    if (vertical || !el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      update();
      reveal(false);
    });
    ro.observe(el);
    for (const t of el.querySelectorAll('[role="tab"]')) ro.observe(t);
    return () => ro.disconnect();
  }, [vertical, update, reveal, props.children]);

  if (vertical) return <Tabs.List className={className} {...props} />;
  const showStart = overflow === 'start' || overflow === 'both';
  const showEnd = overflow === 'end' || overflow === 'both';
  return (
    <div className="fnw-ScrollTabs-frame" data-fnw-scroll-tabs-frame="">
      <Tabs.List ref={list} className={['fnw-ScrollTabs-list', className].filter(Boolean).join(' ')} data-fnw-scroll-tabs="" data-overflow={overflow} onScroll={update} {...props} />
      <span className="fnw-ScrollTabs-chevron" data-fnw-tabs-chevron="start" hidden={!showStart} aria-hidden="true">
        <ChevronLeft size={12} />
      </span>
      <span className="fnw-ScrollTabs-chevron" data-fnw-tabs-chevron="end" hidden={!showEnd} aria-hidden="true">
        <ChevronRight size={12} />
      </span>
    </div>
  );
}

export const ScrollTabs = Object.assign(ScrollTabsRoot, { List: ScrollTabsList, Tab: Tabs.Tab, Panel: Tabs.Panel });
