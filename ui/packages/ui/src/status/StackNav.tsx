// A list of pages that drills down like a phone, and becomes list and detail side by side
// when there is room.
import {
  Component, Suspense, createContext, useCallback, useContext, useEffect, useId, useLayoutEffect, useMemo, useRef, useState,
  type KeyboardEvent, type ReactNode,
} from 'react';
import { Badge, Button, UnstyledButton } from '@mantine/core';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { useEscapeLayer } from '../layers/escapeStack';
import { useWindowSizeClass, type SizeClass } from '../shell/sizeClass';
import { useReducedMotion } from '../controls/inputHelpers';
import { DEFAULT_SPLIT_MIN, decideSplit } from './stackSplit';
import './status.css';

export interface StackPage {
  id: string;
  title: string;
  render: () => ReactNode;
  keepMounted?: boolean;
}

export interface StackRoot {
  id: string;
  title: string;
  landmark?: 'nav' | 'region';
  render: () => ReactNode;
}

export type StackAction = 'select' | 'push' | 'pop';

export interface StackNavProps {
  root: StackRoot;
  pages: StackPage[];
  path: string[];
  onPathChange: (path: string[], action: StackAction) => void;
  sizeClass?: SizeClass;
  splitMinWidth?: string;
  item?: string | null;
  onItemHandled?: () => void;
  splitDefaultId?: string;
  onShownPageChange?: (pageId: string | null, split: boolean) => void;
  className?: string;
}

interface StackNavValue {
  split: boolean;
  selectedId: string | null;
  open: (id: string) => void;
  panelId: string;
  rowId: (id: string) => string;
}

const StackNavContext = createContext<StackNavValue | null>(null);
export const useStackNav = () => useContext(StackNavContext);

const REVEAL_WAIT_MS = 3000;

class PageBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" className="fnw-StackNav-error">
        <p className="fnw-StackNav-errorTitle">This Page Couldn't Load</p>
        <p>Something went wrong while showing this page.</p>
        <Button variant="light" onClick={() => this.setState({ failed: false })}>Try Again</Button>
      </div>
    );
  }
}

export function LoadingFallback() {
  return (
    <div role="status" aria-busy="true" className="fnw-StackNav-loading">
      <span className="fnw-visually-hidden">Loading</span>
      <div className="fnw-Skeleton" style={{ height: 16, width: '60%' }} />
      <div className="fnw-Skeleton" style={{ height: 44 }} />
      <div className="fnw-Skeleton" style={{ height: 44 }} />
      <div className="fnw-Skeleton" style={{ height: 16, width: '40%' }} />
    </div>
  );
}

export function PageBody({ children }: { children: ReactNode }) {
  return (
    <PageBoundary>
      <Suspense fallback={<LoadingFallback />}>{children}</Suspense>
    </PageBoundary>
  );
}

function scrollerOf(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if ((o === 'auto' || o === 'scroll') && p.scrollHeight > p.clientHeight) return p;
  }
  return (document.scrollingElement as HTMLElement) ?? null;
}

export function StackNav(props: StackNavProps) {
  const { root, pages, path, onPathChange, item, onItemHandled, splitDefaultId, onShownPageChange, className } = props;
  const windowClass = useWindowSizeClass().sizeClass;
  const sizeClass = props.sizeClass ?? windowClass;
  const minWidth = props.splitMinWidth ?? DEFAULT_SPLIT_MIN;
  const stackRef = useRef<HTMLDivElement>(null);
  const probeRef = useRef<HTMLDivElement>(null);
  const [split, setSplit] = useState<boolean | null>(null);
  const reduced = useReducedMotion();
  const ids = useId();
  const panelId = `${ids}-panel`;
  const rowId = useCallback((id: string) => `${ids}-row-${id}`, [ids]);

  // Split decision with hysteresis, re-measured on every resize of the stack or the probe.
  useLayoutEffect(() => {
    const measure = () => setSplit((prev) => decideSplit(sizeClass === 'compact', stackRef.current?.getBoundingClientRect().width ?? 0, probeRef.current?.getBoundingClientRect().width ?? 0, prev));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    if (stackRef.current) ro.observe(stackRef.current);
    if (probeRef.current) ro.observe(probeRef.current);
    return () => ro.disconnect();
  }, [sizeClass, minWidth]);
  const isSplit = split ?? sizeClass !== 'compact';

  const pageById = useMemo(() => new Map(pages.map((p) => [p.id, p])), [pages]);
  const defaultId = splitDefaultId && pageById.has(splitDefaultId) ? splitDefaultId : pages[0]?.id ?? null;

  // A path naming no page is replaced at once.
  const valid = path.every((id) => pageById.has(id));
  useEffect(() => {
    if (!valid) onPathChange(isSplit && defaultId ? [defaultId] : [], 'select');
  }, [valid, isSplit, defaultId]);

  const selectedId = isSplit ? (path[0] && pageById.has(path[0]) ? path[0] : defaultId) : null;
  const shownId = !valid ? null : isSplit ? (path.length > 1 ? path[path.length - 1] : selectedId) : path.length ? path[path.length - 1] : null;
  const shown = shownId ? pageById.get(shownId) ?? null : null;

  useEffect(() => {
    if (split !== null) onShownPageChange?.(shownId, isSplit);
  }, [shownId, isSplit, split !== null]);

  const open = useCallback((id: string) => {
    if (isSplit) {
      if (path.length !== 1 || path[0] !== id) onPathChange([id], 'select');
    } else onPathChange([...path, id], 'push');
  }, [isSplit, path, onPathChange]);
  const pop = useCallback(() => onPathChange(path.slice(0, -1), 'pop'), [path, onPathChange]);

  useEscapeLayer(!isSplit && !!shown, pop);

  // Scroll memory and focus in the stacked view.
  const scrollMemory = useRef(new Map<string, number>());
  const prevPath = useRef<string[]>(path);
  const pathKey = path.join('/');
  useEffect(() => {
    const scroller = scrollerOf(stackRef.current);
    if (!scroller) return;
    const onScroll = () => scrollMemory.current.set(pathKey, scroller.scrollTop);
    scroller.addEventListener('scroll', onScroll, { passive: true });
    return () => scroller.removeEventListener('scroll', onScroll);
  }, [pathKey]);
  useLayoutEffect(() => {
    const before = prevPath.current;
    prevPath.current = path;
    if (isSplit || before.join('/') === pathKey) return;
    const stack = stackRef.current;
    const scroller = scrollerOf(stack);
    if (path.length > before.length) {
      if (scroller) scroller.scrollTop = 0;
      stack?.querySelector<HTMLElement>('[data-stack-title]')?.focus({ preventScroll: true });
    } else {
      if (scroller) scroller.scrollTop = scrollMemory.current.get(pathKey) ?? 0;
      const left = before[before.length - 1];
      const row = stack?.querySelector<HTMLElement>(`[data-stack-row="${CSS.escape(left)}"]`);
      (row ?? stack?.querySelector<HTMLElement>('[data-stack-title]'))?.focus({ preventScroll: true });
    }
  }, [pathKey, isSplit]);

  // When the layout switches under a lost focus, pick it up again.
  const focusInside = useRef(false);
  useEffect(() => {
    if (!focusInside.current) return;
    requestAnimationFrame(() => {
      if (document.activeElement && document.activeElement !== document.body) return;
      const stack = stackRef.current;
      const target = (selectedId ? stack?.querySelector<HTMLElement>(`[data-stack-row="${CSS.escape(selectedId)}"]`) : null)
        ?? stack?.querySelector<HTMLElement>('[data-stack-title]');
      target?.focus({ preventScroll: true });
    });
  }, [isSplit]);

  // Reveal an item inside the shown page, waiting up to 3 s for it to appear.
  const handled = useRef(new Set<string>());
  useEffect(() => {
    if (!item || !shownId) return;
    const key = `${shownId}\u0000${item}`;
    if (handled.current.has(key)) return;
    const page = stackRef.current?.querySelector(`[data-stack-page="${CSS.escape(shownId)}"]`);
    if (!page) return;
    let done = false;
    const reveal = () => {
      const el = page.querySelector<HTMLElement>(`#${CSS.escape(item)}`);
      if (!el) return false;
      if (!el.hasAttribute('tabindex')) el.tabIndex = -1;
      el.scrollIntoView({ block: 'start' });
      el.focus({ preventScroll: true });
      return true;
    };
    const finish = () => {
      if (done) return;
      done = true;
      handled.current.add(key);
      mo.disconnect();
      clearTimeout(timer);
      onItemHandled?.();
    };
    const mo = new MutationObserver(() => {
      if (reveal()) finish();
    });
    const timer = setTimeout(finish, REVEAL_WAIT_MS);
    if (reveal()) finish();
    else mo.observe(page, { childList: true, subtree: true });
    return () => {
      mo.disconnect();
      clearTimeout(timer);
    };
  }, [item, shownId]);

  const direction = useRef<'push' | 'pop' | null>(null);
  const lastLen = useRef(path.length);
  if (path.length !== lastLen.current) {
    direction.current = path.length > lastLen.current ? 'push' : 'pop';
    lastLen.current = path.length;
  }

  const ctx = useMemo<StackNavValue>(() => ({ split: isSplit, selectedId, open, panelId, rowId }), [isSplit, selectedId, open, panelId, rowId]);

  const backTarget = (() => {
    if (!shown) return null;
    const depth = path.length;
    if (isSplit && depth <= 1) return null;
    if (depth <= 1) return root.title;
    return pageById.get(path[depth - 2])?.title ?? root.title;
  })();

  const renderPage = (page: StackPage, visible: boolean) => (
    <section
      key={page.id}
      className="fnw-StackNav-page"
      data-stack-page={page.id}
      hidden={!visible}
      aria-labelledby={`${ids}-title-${page.id}`}
      data-motion={visible && !isSplit && !reduced ? direction.current ?? undefined : undefined}
    >
      <header className="fnw-StackNav-pageHeader" data-bar={isSplit ? undefined : ''}>
        {visible && backTarget !== null ? (
          <Button variant="subtle" className="fnw-StackNav-back" leftSection={<ChevronLeft size={20} />} aria-label={`Back to ${backTarget}`} onClick={pop}>
            {backTarget}
          </Button>
        ) : null}
        <h2 id={`${ids}-title-${page.id}`} className="fnw-StackNav-title" tabIndex={-1} data-stack-title="">{page.title}</h2>
      </header>
      <div className="fnw-StackNav-body"><PageBody>{page.render()}</PageBody></div>
    </section>
  );

  const keptHidden = pages.filter((p) => p.keepMounted && p.id !== shown?.id);
  const pagesOut = (
    <>
      {shown ? renderPage(shown, true) : null}
      {keptHidden.map((p) => renderPage(p, false))}
    </>
  );

  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const rows = [...e.currentTarget.querySelectorAll<HTMLElement>('[data-stack-row]')];
    const at = rows.indexOf(document.activeElement as HTMLElement);
    let next = -1;
    if (e.key === 'ArrowDown') next = (at + 1) % rows.length;
    else if (e.key === 'ArrowUp') next = at <= 0 ? rows.length - 1 : at - 1;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = rows.length - 1;
    if (next < 0 || rows.length === 0) return;
    e.preventDefault();
    rows[next].focus();
  };

  const Landmark = (root.landmark ?? 'nav') === 'nav' ? 'nav' : 'section';
  return (
    <StackNavContext.Provider value={ctx}>
      <div
        ref={stackRef}
        className={['fnw-StackNav', className].filter(Boolean).join(' ')}
        data-layout={isSplit ? 'split' : 'stack'}
        style={{ '--fnw-stack-min': minWidth } as Record<string, string>}
        onFocus={() => { focusInside.current = true; }}
        onBlur={(e) => { focusInside.current = !!e.relatedTarget && e.currentTarget.contains(e.relatedTarget as Node); }}
      >
        <div ref={probeRef} className="fnw-StackNav-probe" aria-hidden="true" style={{ width: minWidth }} />
        {isSplit ? (
          <>
            <div role="tablist" aria-orientation="vertical" aria-label={`${root.title} Sections`} className="fnw-StackNav-list" onKeyDown={onListKey}>
              {root.render()}
            </div>
            <div id={panelId} role="tabpanel" aria-labelledby={selectedId ? rowId(selectedId) : undefined} className="fnw-StackNav-detail">
              {pagesOut}
            </div>
          </>
        ) : shown ? pagesOut : (
          <>
            <Landmark aria-label={root.title} className="fnw-StackNav-root">{root.render()}</Landmark>
            {keptHidden.map((p) => renderPage(p, false))}
          </>
        )}
      </div>
    </StackNavContext.Provider>
  );
}

export interface StackRowProps {
  id: string;
  label: string;
  icon?: ReactNode;
  detail?: ReactNode;
  detailLabel?: string;
  statusLabel?: string;
  tone?: 'default' | 'accent';
}

export function StackRow({ id, label, icon, detail, detailLabel, statusLabel, tone = 'default' }: StackRowProps) {
  const nav = useStackNav();
  const split = !!nav?.split;
  const selected = split && nav?.selectedId === id;
  const spokenDetail = detailLabel ?? (typeof detail === 'string' ? detail : undefined);
  const aria = [label, statusLabel, spokenDetail].filter(Boolean).join(', ');
  return (
    <UnstyledButton
      className="fnw-StackRow"
      data-stack-row={id}
      id={nav ? nav.rowId(id) : undefined}
      aria-label={aria}
      role={split ? 'tab' : undefined}
      aria-selected={split ? selected : undefined}
      aria-controls={split ? nav?.panelId : undefined}
      tabIndex={split ? (selected ? 0 : -1) : undefined}
      data-selected={selected ? '' : undefined}
      data-split={split ? '' : undefined}
      onClick={() => nav?.open(id)}
    >
      {icon ? <span className="fnw-StackRow-icon" aria-hidden="true">{icon}</span> : null}
      <span className="fnw-StackRow-text">
        <span className="fnw-StackRow-label">
          {label}
          {statusLabel ? <Badge size="sm" variant="light" ml={6}>{statusLabel}</Badge> : null}
        </span>
        {detail ? <span className="fnw-StackRow-detail" data-tone={tone}>{detail}</span> : null}
      </span>
      {!split ? <ChevronRight size={18} aria-hidden="true" className="fnw-StackRow-chevron" /> : null}
    </UnstyledButton>
  );
}

export function StackGroup({ label, flat = false, children }: { label?: ReactNode; flat?: boolean; children: ReactNode }) {
  const nav = useStackNav();
  const split = !!nav?.split;
  if (flat && !split) {
    return (
      <div className="fnw-StackGroup" data-flat="">
        {label ? <h3 className="fnw-StackGroup-flatLabel">{label}</h3> : null}
        <div className="fnw-StackGroup-rows">{children}</div>
      </div>
    );
  }
  return (
    <div className="fnw-StackGroup" role={split ? 'presentation' : undefined}>
      {label ? <div className="fnw-StackGroup-label">{label}</div> : null}
      <div className="fnw-StackGroup-list">{children}</div>
    </div>
  );
}
