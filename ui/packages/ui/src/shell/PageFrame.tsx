// The frame every screen is drawn in: the adaptive shell plus the header's title rules
// (compact title, status tag, back header, subtitle) and a slot pages can fill.
import {
  createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState,
  type ReactNode, type RefObject,
} from 'react';
import { ActionIcon, Badge } from '@mantine/core';
import { ChevronLeft } from 'lucide-react';
import { createPortal } from 'react-dom';
import { AdaptiveShell, useShellLayout, type AdaptiveShellProps } from './AdaptiveShell';
import { useWindowSizeClass } from './sizeClass';

export interface BackHeader {
  title: ReactNode;
  backLabel: string;
  onBack: () => void;
}

interface FrameRegistry {
  setSubtitle: (text: string | null) => void;
  setBack: (back: BackHeader | null) => void;
  claimSlot: (used: boolean) => void;
  /** The header's end slot; always rendered, so set once the frame has mounted. */
  slot: RefObject<HTMLElement | null>;
}

const FrameContext = createContext<FrameRegistry | null>(null);

export interface PageFrameProps extends AdaptiveShellProps {
  title?: ReactNode;
  compactTitle?: string;
  titleStatus?: string;
  route?: string;
  mark?: ReactNode | ((o: { slim: boolean }) => ReactNode);
  headerEndHasAction?: boolean;
  hostClassName?: string;
}

/** Width of a title's first word (plus "…" when more follow) in the element's font; 0 without a canvas. */
let canvas: HTMLCanvasElement | null = null;
export function firstWordNeed(text: string, font: string): number {
  const words = text.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return 0;
  const probe = words.length > 1 ? `${words[0]}…` : words[0];
  canvas ??= typeof document === 'undefined' ? null : document.createElement('canvas');
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = canvas?.getContext('2d') ?? null;
  } catch {
    ctx = null;
  }
  if (!ctx) return 0;
  ctx.font = font;
  return ctx.measureText(probe).width;
}

const fontOf = (el: Element) => {
  const s = getComputedStyle(el);
  return s.font || `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
};

/** Sum of the widths (with gaps) of the header's visible children but `skip`. */
function othersWidth(header: HTMLElement, skip: (el: HTMLElement) => boolean): number {
  const gap = parseFloat(getComputedStyle(header).columnGap) || 0;
  let sum = 0;
  for (const child of Array.from(header.children) as HTMLElement[]) {
    if (skip(child) || getComputedStyle(child).display === 'none') continue;
    if (getComputedStyle(child).display === 'contents') {
      for (const inner of Array.from(child.children) as HTMLElement[]) sum += inner.getBoundingClientRect().width + gap;
    } else sum += child.getBoundingClientRect().width + gap;
  }
  return sum;
}

function contentWidth(el: HTMLElement): number {
  const s = getComputedStyle(el);
  return el.clientWidth - (parseFloat(s.paddingLeft) || 0) - (parseFloat(s.paddingRight) || 0);
}

/** The title with its compact form, status tag and subtitle, drawn inside the shell. */
function FrameTitle({ title, compactTitle, status, back, subtitle, slotUsed, activeShort, route }: {
  title: ReactNode; compactTitle?: string; status?: string; back: BackHeader | null; subtitle: string | null;
  slotUsed: boolean; activeShort: string | undefined; route?: string;
}) {
  const layout = useShellLayout();
  const tabs = layout?.nav === 'tabs';
  const root = layout?.rootRef.current ?? null;
  const [activeInTabs, setActiveInTabs] = useState(false);
  useLayoutEffect(() => {
    if (!root) return;
    const read = () => {
      const current = root.querySelector('.fnw-AdaptiveShell-tabs [aria-current="page"][data-destination-id]');
      setActiveInTabs(current !== null);
    };
    read();
    const mo = new MutationObserver(read);
    mo.observe(root, { subtree: true, attributes: true, attributeFilter: ['data-nav', 'aria-current', 'data-destination-id'], childList: true });
    return () => mo.disconnect();
  }, [root, route]);

  const showBack = tabs && back !== null;
  const compact = compactTitle ?? (activeInTabs ? activeShort : undefined);
  const hasCompact = !showBack && compact !== undefined && compact !== title;
  const tag = !showBack && status ? status : undefined;
  const box = useRef<HTMLSpanElement | null>(null);
  const [ownRow, setOwnRow] = useState(false);
  const [subtitleFits, setSubtitleFits] = useState(true);

  // Title fit in the tab-bar layout: the first word must fit, else the title takes its own row.
  useLayoutEffect(() => {
    const el = box.current;
    const h1 = el?.closest('h1');
    const header = h1?.closest('header') as HTMLElement | null;
    if (!el || !h1 || !header) return;
    const measure = () => {
      if (!tabs || showBack) {
        h1.removeAttribute('data-title-needs');
        setOwnRow(false);
        return;
      }
      const text = typeof title === 'string' ? (hasCompact && header.closest('[data-size-class="compact"]') ? compact! : title) : (el.textContent ?? '');
      const tagEl = el.querySelector<HTMLElement>('[data-title-tag]');
      const gap = parseFloat(getComputedStyle(header).columnGap) || 0;
      let need = firstWordNeed(text, fontOf(h1)) + (tagEl ? tagEl.getBoundingClientRect().width + gap : 0);
      if (slotUsed) need = Math.max(need, Math.min(contentWidth(header) * 0.2, 160));
      h1.setAttribute('data-title-needs', String(Math.ceil(need)));
      const fits = contentWidth(header) - othersWidth(header, (c) => c === h1) + 0.5 >= need;
      setOwnRow(!fits);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(header);
    for (const c of Array.from(header.children)) if (c !== h1) ro.observe(c);
    return () => ro.disconnect();
  }, [tabs, showBack, title, compact, hasCompact, slotUsed, status]);
  useLayoutEffect(() => {
    const header = box.current?.closest('header');
    header?.toggleAttribute('data-title-row', ownRow);
  }, [ownRow]);

  // Subtitle: shown only while its first word fits the title's width.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !subtitle) return;
    const measure = () => {
      const sub = el.querySelector<HTMLElement>('.fnw-PageFrame-subtitle');
      if (!sub) return;
      setSubtitleFits(firstWordNeed(subtitle, fontOf(sub)) <= el.getBoundingClientRect().width + 0.5);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [subtitle]);

  const shown = showBack ? back!.title : title;
  return (
    <span ref={box} className={hasCompact ? 'fnw-PageFrame-titleBox fnw-PageFrame-hasCompact' : 'fnw-PageFrame-titleBox'}>
      <span aria-hidden={tag ? true : undefined}>
        <span className="fnw-PageFrame-fullTitle" data-testid="page-title">{shown}</span>
        {hasCompact && <span className="fnw-PageFrame-compactTitle">{compact}</span>}
        {tag && <Badge size="xs" variant="light" ml={6} data-title-tag="">{tag}</Badge>}
      </span>
      {tag && <span className="fnw-visually-hidden">{`${typeof shown === 'string' ? shown : ''}, ${tag}`}</span>}
      {subtitle && subtitleFits && <span className="fnw-PageFrame-subtitle">{subtitle}</span>}
    </span>
  );
}

function BackButton({ back }: { back: RefObject<BackHeader | null> }) {
  const layout = useShellLayout();
  if (layout?.nav !== 'tabs' || !back.current) return null;
  return (
    <ActionIcon variant="subtle" size={44} aria-label={back.current.backLabel} onClick={() => back.current?.onBack()}>
      <ChevronLeft size={24} aria-hidden />
    </ActionIcon>
  );
}

function Mark({ mark, hidden }: { mark: PageFrameProps['mark']; hidden: boolean }) {
  const layout = useShellLayout();
  if (hidden && layout?.nav === 'tabs') return null;
  return <>{typeof mark === 'function' ? mark({ slim: false }) : mark}</>;
}

export function PageFrame(props: PageFrameProps) {
  const {
    title, compactTitle, titleStatus, route, mark, headerEndHasAction, hostClassName, headerEnd, children,
    destinations, activeId, classNames, ...shellProps
  } = props;
  const [subtitle, setSubtitle] = useState<string | null>(null);
  const [back, setBackState] = useState<BackHeader | null>(null);
  const backRef = useRef<BackHeader | null>(null);
  backRef.current = back;
  const [slotUsed, setSlotUsed] = useState(false);
  // A ref, not state: as state, the slot's arrival rendered the whole frame a second time on
  // every mount, for the few pages that fill it.
  const slot = useRef<HTMLDivElement | null>(null);
  const setBack = useCallback((b: BackHeader | null) => setBackState(b), []);
  const registry = useMemo<FrameRegistry>(() => ({ setSubtitle, setBack, claimSlot: setSlotUsed, slot }), [setBack]);
  const activeShort = destinations?.find((d) => d.id === activeId)?.shortLabel;

  // Focus follows a back header installed from a bar: to the title.
  useEffect(() => {
    if (!back) return;
    const focused = document.activeElement;
    if (focused?.closest('[data-bar]')) document.querySelector<HTMLElement>('.fnw-AdaptiveShell-title')?.focus();
  }, [back]);

  const frameTitle = (
    <FrameTitle title={title} compactTitle={compactTitle} status={titleStatus} back={back} subtitle={subtitle}
      slotUsed={slotUsed || !!headerEndHasAction} activeShort={activeShort} route={route} />
  );
  const start = (
    <>
      {back ? <BackButton back={backRef} /> : null}
      {mark != null && <Mark mark={mark} hidden={back !== null} />}
    </>
  );
  const end = (
    <>
      {headerEnd}
      <div ref={slot} className="fnw-PageFrame-slot" data-header-slot="" data-used={slotUsed || undefined} />
    </>
  );
  return (
    <FrameContext.Provider value={registry}>
      <div className={['fnw-PageFrame-host', hostClassName].filter(Boolean).join(' ')} data-top-bar={back ? '' : undefined}>
        <AdaptiveShell
          {...shellProps} destinations={destinations} activeId={activeId} title={frameTitle}
          headerStart={mark != null || back ? start : undefined} headerEnd={end}
          classNames={{
            ...classNames,
            headerEnd: [classNames?.headerEnd, headerEnd != null ? 'fnw-PageFrame-hasEnd' : '', slotUsed || headerEndHasAction ? 'fnw-PageFrame-endUsed' : ''].filter(Boolean).join(' '),
            title: [classNames?.title, back ? 'fnw-PageFrame-backTitle' : ''].filter(Boolean).join(' '),
          }}
        >
          {children}
        </AdaptiveShell>
      </div>
    </FrameContext.Provider>
  );
}

function useFrame(): FrameRegistry | null {
  return useContext(FrameContext);
}

export function usePageSubtitle(text: string | null): void {
  const frame = useFrame();
  useEffect(() => {
    frame?.setSubtitle(text);
    return () => frame?.setSubtitle(null);
  }, [frame?.setSubtitle, text]); // eslint-disable-line react-hooks/exhaustive-deps
}

export function useBackHeader(back: BackHeader | null): void {
  const frame = useFrame();
  const onBack = useRef(back?.onBack);
  onBack.current = back?.onBack;
  const title = back?.title;
  const backLabel = back?.backLabel;
  useEffect(() => {
    if (!frame) return;
    if (title != null && backLabel) frame.setBack({ title, backLabel, onBack: () => onBack.current?.() });
    else frame.setBack(null);
    return () => frame.setBack(null);
  }, [frame?.setBack, title, backLabel]); // eslint-disable-line react-hooks/exhaustive-deps
}

/** Claims the header's end slot; returns the element to render into (null until claimed). */
export function useHeaderSlot(used = true): HTMLElement | null {
  const frame = useFrame();
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  useEffect(() => {
    frame?.claimSlot(used);
    // The frame's effects run after this one's, but its slot element is already mounted.
    setSlot(used ? frame?.slot.current ?? null : null);
    return () => frame?.claimSlot(false);
  }, [frame?.claimSlot, used]); // eslint-disable-line react-hooks/exhaustive-deps
  return used ? slot : null;
}

/** Renders content into the header slot. */
export function HeaderSlot({ children }: { children: ReactNode }) {
  const slot = useHeaderSlot(true);
  return slot ? createPortal(children, slot) : null;
}

export function useTabsLayout(): boolean {
  return useShellLayout()?.nav === 'tabs';
}

/**
 * Whether content fits in the header beside a title that keeps min(20 % of the header, 160 px).
 */
export function useHeaderSlotFit(
  slotContent: RefObject<HTMLElement | null>, toFit: RefObject<HTMLElement | null>, measured: RefObject<HTMLElement | null>, extra?: RefObject<HTMLElement | null>,
): boolean {
  const [fits, setFits] = useState(true);
  const { sizeClass } = useWindowSizeClass();
  useLayoutEffect(() => {
    const content = slotContent.current;
    const header = content?.closest('header') as HTMLElement | null;
    if (!content || !header) return;
    const holder = (Array.from(header.children) as HTMLElement[]).find((c) => c.contains(content)) ?? null;
    const measure = () => {
      const width = contentWidth(header);
      const gap = parseFloat(getComputedStyle(header).columnGap) || 0;
      const titleMin = Math.min(width * 0.2, 160) + gap;
      const title = header.querySelector<HTMLElement>(':scope > h1');
      const onOwnRow = header.hasAttribute('data-title-row');
      const need = Math.max(titleMin, (parseFloat(title?.getAttribute('data-title-needs') ?? '0') || 0) + gap);
      const others = othersWidth(header, (c) => c === holder || c === title);
      let available = width - others - (holder?.scrollWidth ?? 0) + (measured.current?.getBoundingClientRect().width ?? 0);
      const extraWidth = extra?.current?.getBoundingClientRect().width ?? 0;
      const skipTitle = onOwnRow && extra?.current != null && available - extraWidth + 0.5 < need;
      if (!skipTitle) available -= titleMin;
      setFits(available >= (toFit.current?.getBoundingClientRect().width ?? 0));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    for (const el of [header, toFit.current, holder, extra?.current]) if (el) ro.observe(el);
    const mo = new MutationObserver(measure);
    mo.observe(header, { subtree: true, attributes: true, attributeFilter: ['data-title-needs'] });
    return () => {
      ro.disconnect();
      mo.disconnect();
    };
  }, [slotContent, toFit, measured, extra, sizeClass]);
  return fits;
}
