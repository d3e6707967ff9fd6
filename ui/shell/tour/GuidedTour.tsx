// The guided tour: a card per step, a ring around what it talks about, and the page of each step.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useLocation, useNavigate } from 'react-router';
import { Button, CloseButton, Group, Modal, Text, Title } from '@mantine/core';
import { ActionRow, LayerZ, useWindowSizeClass } from '@kestrine/ui';
import {
  runGuarded, readDeviceChoice, isHiddenRoute, writeKey, APP_NAME, setPromptHold, publishTourRequest, studioShowsTabs, subscribeTour, SHOW_TOUR_EVENT, TOUR_DONE_KEY,
} from '@kestrine/app-services';
import { deviceHomes, familyOfPath } from '../routes/routeTable';
import { cardBox, CARD_WIDTH, ringFor, type Ring } from './tourGeometry';
import { tourSteps } from './tourSteps';

export { SHOW_TOUR_EVENT, TOUR_DONE_KEY };
const COVER_CLEARANCE = 8;
const FOCUS_RETURN_FRAMES = 60;

export const tourTexts = {
  close: 'Close Tour',
  skip: 'Skip Tour',
  next: 'Next',
  back: 'Back',
  finish: 'Start Making Noise',
  actions: 'Tour Actions',
  picture: 'PO-32 Tonic, an original drawn render',
  stepOf: (n: number, m: number) => `Step ${n} of ${m}`,
} as const;

interface Origin {
  pathname: string;
  search: string;
  hash: string;
  state: unknown;
  focusName: string | null;
}

/** A button's accessible name: its label, else its first labelling element's text, else its text. */
export function accessibleName(el: Element): string {
  const label = el.getAttribute('aria-label');
  if (label) return label.trim();
  const by = el.getAttribute('aria-labelledby')?.split(/\s+/)[0];
  const labelling = by ? el.ownerDocument.getElementById(by) : null;
  if (labelling) return (labelling.textContent ?? '').trim();
  return (el.textContent ?? '').trim();
}

function focusedButtonName(): string | null {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const button = el.closest('button, [role="button"]');
  return button ? accessibleName(button) : null;
}

/** The application's name kept whole on one line. */
function unbroken(title: string): ReactNode {
  const at = title.indexOf(APP_NAME);
  if (at < 0) return title;
  return <>{title.slice(0, at)}<span style={{ whiteSpace: 'nowrap' }}>{APP_NAME}</span>{title.slice(at + APP_NAME.length)}</>;
}

function isFlush(el: Element): boolean {
  return el.getAttribute('role') === 'tab' || !!el.closest('nav, [aria-label="Main navigation"]');
}

function sameRing(a: Ring | null, b: Ring | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return a.top === b.top && a.left === b.left && a.width === b.width && a.height === b.height && a.radius === b.radius && a.inset === b.inset;
}

/**
 * Keeps an element's ring current on every animation frame while the step's page is shown,
 * and the step's text where it depends on the layout (read again when the window's size changes).
 */
function useRing(find: ((doc: Document) => Element | null) | undefined, active: boolean, describe?: (doc: Document) => string | null) {
  const [ring, setRing] = useState<Ring | null>(null);
  const [text, setText] = useState<string | null>(null);
  const scrolled = useRef(false);
  useEffect(() => {
    scrolled.current = false;
    setRing(null);
    setText(null);
    if (!active || !find) return;
    let raf = 0;
    let describedAt = '';
    const tick = () => {
      const el = find(document);
      if (el) {
        if (!scrolled.current) {
          scrolled.current = true;
          const cover = document.querySelector<HTMLElement>('[data-tour-cover]');
          const clear = cover ? cover.getBoundingClientRect().height + COVER_CLEARANCE : 0;
          const htmlEl = el as HTMLElement;
          const before = htmlEl.style.scrollMarginTop;
          htmlEl.style.scrollMarginTop = `${clear}px`;
          htmlEl.scrollIntoView({ block: 'nearest' });
          htmlEl.style.scrollMarginTop = before;
        }
        const size = `${window.innerWidth}x${window.innerHeight}`;
        if (describe && size !== describedAt) {
          describedAt = size;
          setText(describe(document));
        }
        const r = el.getBoundingClientRect();
        const radius = parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0;
        const flush = isFlush(el);
        const next = ringFor({ top: r.top, left: r.left, width: r.width, height: r.height }, radius, flush,
          { width: window.innerWidth, height: window.innerHeight }, el.getAttribute('role') === 'tab');
        setRing((prev) => (sameRing(prev, next) ? prev : next));
      } else {
        setRing((prev) => (prev === null ? prev : null));
      }
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [find, active, describe]);
  return { ring, text };
}

/**
 * The card beside, above or below its ring, never reaching past the window. Given as the
 * content's own styles: a style on the modal's content would also move its full-window inner box.
 */
function cardStyles(ring: Ring | null): { inner?: CSSProperties; content: CSSProperties } {
  const column: CSSProperties = { display: 'flex', flexDirection: 'column', overflow: 'hidden' };
  const box = cardBox(ring, { width: window.innerWidth, height: window.innerHeight });
  if (!box) return { content: column };
  return {
    inner: { padding: 0 },
    content: { ...column, position: 'fixed', margin: 0, top: box.top, bottom: box.bottom, left: box.left, width: box.width, maxWidth: box.width, maxHeight: box.maxHeight },
  };
}

/** The card's body: a focusable region with a fade while more text lies below. */
function StepBody({ title, children }: { title: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState(false);
  const [more, setMore] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.scrollTop = 0;
    const measure = () => {
      const over = el.scrollHeight > el.clientHeight + 1;
      setOverflow(over);
      setMore(over && el.scrollTop + el.clientHeight < el.scrollHeight - 1);
    };
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    ro?.observe(el);
    return () => {
      el.removeEventListener('scroll', measure);
      ro?.disconnect();
    };
  }, [title]);
  return (
    <div style={{ position: 'relative', minHeight: 0, maxHeight: '100%', flex: '1 1 auto', display: 'flex', alignSelf: 'stretch' }}>
      <div
        ref={ref} data-tour-body style={{ overflowY: 'auto', minHeight: 0 }}
        tabIndex={overflow ? 0 : undefined} role={overflow ? 'region' : undefined} aria-label={overflow ? title : undefined}
      >
        {children}
      </div>
      {more ? <div aria-hidden data-tour-fade style={{
        position: 'absolute', left: 0, right: 0, bottom: 0, height: 28, pointerEvents: 'none',
        background: 'linear-gradient(to bottom, transparent, var(--mantine-color-body))',
      }} /> : null}
    </div>
  );
}

export function GuidedTour({ onOpenChange }: { onOpenChange?: (open: boolean) => void }) {
  const navigate = useNavigate();
  const location = useLocation();
  const { sizeClass } = useWindowSizeClass();
  const [open, setOpen] = useState(false);
  const [index, setIndex] = useState(0);
  const [tabbed, setTabbed] = useState(false);
  const origin = useRef<Origin | null>(null);
  const locationRef = useRef(location);
  locationRef.current = location;
  const sizeRef = useRef(sizeClass);
  sizeRef.current = sizeClass;

  const layoutTabbed = useCallback(() => studioShowsTabs() ?? sizeRef.current !== 'expanded', []);
  const steps = useMemo(() => tourSteps({ tabbed, networkHidden: isHiddenRoute('/network') }), [tabbed, open]); // eslint-disable-line react-hooks/exhaustive-deps
  const at = Math.min(index, steps.length - 1);
  const step = steps[at];

  // The layout follows the Studio's report while the tour is open.
  useEffect(() => subscribeTour(() => {
    if (open) setTabbed(layoutTabbed());
  }), [open, layoutTabbed]);

  useEffect(() => {
    onOpenChange?.(open);
    setPromptHold('tour', open);
  }, [open, onOpenChange]);

  // Start: remember where from, then step 1.
  useEffect(() => {
    const onShow = () => runGuarded(() => {
      const loc = locationRef.current;
      origin.current = { pathname: loc.pathname, search: loc.search, hash: loc.hash, state: loc.state, focusName: focusedButtonName() };
      setTabbed(layoutTabbed());
      setIndex(0);
      setOpen(true);
    });
    window.addEventListener(SHOW_TOUR_EVENT, onShow);
    return () => window.removeEventListener(SHOW_TOUR_EVENT, onShow);
  }, [layoutTabbed]);

  // Each step: its page (replacing the entry) and its Studio panel.
  useEffect(() => {
    if (!open) return;
    if (locationRef.current.pathname !== step.path) navigate(step.path, { replace: true });
    publishTourRequest({ open: true, panel: step.panel ?? 'pads' });
  }, [open, at, step.path, step.panel, navigate]);

  const onStepPage = open && location.pathname === step.path;
  const { ring, text } = useRing(step.target, onStepPage, step.bodyFor);

  const end = useCallback((finished: boolean) => {
    const from = origin.current;
    writeKey(TOUR_DONE_KEY, 'true');
    setOpen(false);
    publishTourRequest({ open: false, panel: 'pads' });
    if (!from) return;
    // The window's own address: the router's may not have caught up with the step's page yet.
    const loc = window.location;
    const state = (window.history.state as { usr?: unknown } | null)?.usr ?? null;
    const moved = loc.pathname !== from.pathname || loc.search !== from.search || loc.hash !== from.hash || state !== (from.state ?? null);
    if (moved) navigate({ pathname: from.pathname, search: from.search, hash: from.hash }, { replace: true, state: from.state });
    if (finished && familyOfPath(from.pathname) !== 'po33') {
      const home = deviceHomes[readDeviceChoice().active];
      if (from.pathname !== home) navigate(home, { replace: from.pathname === '/studio' });
      return;
    }
    const name = from.focusName;
    if (name === null) return;
    // After two frames; the page being returned to may take a few more to draw its buttons.
    let frames = 0;
    const refocus = () => {
      const button = [...document.querySelectorAll('button, [role="button"]')].find((b) => accessibleName(b) === name);
      if (button) (button as HTMLElement).focus();
      else if (++frames < FOCUS_RETURN_FRAMES) requestAnimationFrame(refocus);
    };
    requestAnimationFrame(() => requestAnimationFrame(refocus));
  }, [navigate]);

  if (!open) return null;
  const n = at + 1;
  const m = steps.length;
  const last = n === m;
  const titleId = 'tour-step-title';
  const narrowest = sizeClass === 'compact' && window.innerWidth < 400;

  return (
    <>
      <Modal.Root
        opened onClose={() => end(false)} centered size={CARD_WIDTH} zIndex={LayerZ.modal} trapFocus returnFocus={false}
        closeOnEscape closeOnClickOutside data-tour-card
      >
        <Modal.Overlay color="rgb(8, 12, 16)" backgroundOpacity={0.28} />
        <Modal.Content aria-labelledby={titleId} styles={cardStyles(ring)} data-tour-step={n}>
          <Modal.Header>
            <Title order={4} id={titleId}>{unbroken(step.title)}</Title>
            <CloseButton aria-label={tourTexts.close} onClick={() => end(false)} size="lg" />
          </Modal.Header>
          {/* Title and footer stay in view; only the step's text scrolls. */}
          <Modal.Body style={{ display: 'flex', flexDirection: 'column', gap: 12, minHeight: 0, flex: '1 1 auto' }}>
            <Group wrap="nowrap" align="flex-start" gap="md" style={{ minHeight: 0, flex: '1 1 auto' }}>
              {narrowest ? null : <img src="/assets/po-32.png" width={110} alt={tourTexts.picture} style={{ flex: '0 0 auto', height: 'auto' }} />}
              <StepBody title={step.title}><Text>{text ?? step.body}</Text></StepBody>
            </Group>
            <Group justify="space-between" wrap="wrap" gap="sm">
              <Group gap="sm">
                <Text size="sm" aria-live="polite" data-tour-count>{tourTexts.stepOf(n, m)}</Text>
                {last ? null : <Button variant="subtle" onClick={() => end(false)}>{tourTexts.skip}</Button>}
              </Group>
              <ActionRow
                label={tourTexts.actions} placement="footer"
                primary={last ? { id: 'finish', label: tourTexts.finish, onClick: () => end(true) } : { id: 'next', label: tourTexts.next, onClick: () => setIndex(at + 1) }}
                secondary={at > 0 ? { id: 'back', label: tourTexts.back, onClick: () => setIndex(at - 1) } : undefined}
              />
            </Group>
          </Modal.Body>
        </Modal.Content>
      </Modal.Root>
      {ring && ring.width > 0 && ring.height > 0 ? createPortal(
        <div aria-hidden data-tour-ring data-inset={ring.inset ? '' : undefined} style={{
          position: 'fixed', top: ring.top, left: ring.left, width: ring.width, height: ring.height, borderRadius: ring.radius,
          zIndex: LayerZ.modal + 1, pointerEvents: 'none',
          boxShadow: ring.inset ? 'inset 0 0 0 3px var(--ks-accent, var(--mantine-primary-color-filled))' : '0 0 0 3px var(--ks-accent, var(--mantine-primary-color-filled))',
        }} />,
        document.body,
      ) : null}
    </>
  );
}
