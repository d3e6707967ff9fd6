// A playable instrument shown full screen or in a large modal, scaled to fit but never below
// the size that keeps its smallest target usable (the area scrolls instead).
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { ActionIcon, Button, Modal, Text } from '@mantine/core';
import { HoverTooltip } from '../controls/HoverTooltip';
import { SlidersHorizontal, X } from 'lucide-react';
import { Sheet } from '../layers/Sheet';
import type { Detent } from '../layers/sheetMath';
import { LayerProvider, LayerZ } from '../layers/LayerZ';
import { useEscapeLayer } from '../layers/escapeStack';
import { registerModal } from '../layers/registries';
import { useCoarsePointer } from '../controls/inputHelpers';
import { ScrollSafeContext } from '../controls/scrollSafeGesture';
import {
  fitStage, floatClearance, floatToolsLabelled, overlayFullTop, overlayReserve, sameFit, stageFloor, stagePresentation,
  type FloatClearance, type Size, type StageFit,
} from './stageFit';
import './stage.css';

export interface InstrumentStageProps {
  opened: boolean;
  onClose: () => void;
  label: string;
  title?: ReactNode;
  closeLabel?: string;
  toolsLabel?: string;
  fullScreen?: boolean;
  maxScale?: number;
  smallestTarget?: Size;
  minTargetPx?: Size;
  onFit?: (fit: StageFit) => void;
  instrument: ReactNode;
  peek?: ReactNode;
  tools?: ReactNode;
  detent?: Detent;
  onDetentChange?: (detent: Detent) => void;
  toolsOpen?: boolean;
  onToolsOpenChange?: (open: boolean) => void;
  onReleaseAll?: () => void;
  keepAwake?: boolean;
  chrome?: 'strip' | 'float';
  toolsPresentation?: 'dock' | 'overlay';
  peekMaxHeight?: number;
  expandedAnchor?: number | RefObject<HTMLElement | null>;
  expandedGap?: number;
}

const FLOAT_CLEARANCE = 60;
const SIDE_SPACING = 16;
const RAIL_BELOW = 500;
const SIDE_WIDTH_MIN = 320;

interface WakeLockLike { release: () => Promise<void> }
interface WakeLockNavigator { wakeLock?: { request: (type: 'screen') => Promise<WakeLockLike> } }

/** Keeps the screen awake while asked, where the engine offers a wake lock. */
function useWakeLock(active: boolean) {
  useEffect(() => {
    const api = (navigator as unknown as WakeLockNavigator).wakeLock;
    if (!active || !api) return;
    let lock: WakeLockLike | null = null;
    let alive = true;
    const request = () => {
      if (document.visibilityState !== 'visible') return;
      api.request('screen').then((l) => {
        // A lock granted after the stage closed goes straight back.
        if (!alive) l.release().catch(() => {});
        else lock = l;
      }).catch(() => {});
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') request();
      else {
        lock?.release().catch(() => {});
        lock = null;
      }
    };
    request();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      alive = false;
      document.removeEventListener('visibilitychange', onVisibility);
      lock?.release().catch(() => {});
    };
  }, [active]);
}

export function InstrumentStage(props: InstrumentStageProps) {
  const coarse = useCoarsePointer();
  const {
    opened, onClose, label, title, closeLabel = 'Close', toolsLabel = 'Tools', fullScreen = coarse, smallestTarget, minTargetPx, onFit,
    instrument, peek, tools, detent = 'peek', onDetentChange, toolsOpen = false, onToolsOpenChange, onReleaseAll, keepAwake = true,
    chrome = 'strip', toolsPresentation = 'dock', peekMaxHeight, expandedAnchor, expandedGap = 8,
  } = props;
  const maxScale = props.maxScale ?? (fullScreen ? 4 : 2);
  const floor = stageFloor(smallestTarget, minTargetPx);
  const bodyRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const plateRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const contentRef = useRef<HTMLElement | null>(null);
  // A stable ref: the modal's focus trap takes a new node as a new opening and focuses Close again.
  const setContent = useCallback((el: HTMLElement | null) => { contentRef.current = el; }, []);
  const [box, setBox] = useState<Size>({ width: 0, height: 0 });
  const [plate, setPlate] = useState<Size>({ width: 0, height: 0 });
  const [body, setBody] = useState<Size>({ width: 0, height: 0 });
  const [clearance, setClearance] = useState(FLOAT_CLEARANCE);
  const [anchorLine, setAnchorLine] = useState<number | null>(null);
  const [peekReport, setPeekReport] = useState({ peek: 0, inset: 0 });
  const [labelWidth, setLabelWidth] = useState(0);
  const labelProbe = useRef<HTMLSpanElement>(null);
  const anchorRef = useRef(expandedAnchor);
  anchorRef.current = expandedAnchor;
  const lastFit = useRef<StageFit | null>(null);
  const releaseRef = useRef(onReleaseAll);
  releaseRef.current = onReleaseAll;
  const release = useCallback(() => releaseRef.current?.(), []);
  const close = useCallback(() => {
    release();
    onClose();
  }, [release, onClose]);

  useEscapeLayer(opened, close);
  useEffect(() => (opened ? registerModal(() => contentRef.current) : undefined), [opened]);
  useWakeLock(opened && keepAwake);

  // Held pads let go whenever the player looks away.
  useEffect(() => {
    if (!opened) return;
    const onHidden = () => {
      if (document.visibilityState === 'hidden') release();
    };
    window.addEventListener('blur', release);
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      window.removeEventListener('blur', release);
      document.removeEventListener('visibilitychange', onHidden);
      release();
    };
  }, [opened, release]);

  // Measurements: the area box, the stage body and the plate at its natural size.
  useLayoutEffect(() => {
    if (!opened || typeof ResizeObserver === 'undefined') return;
    const read = () => {
      const a = areaRef.current;
      const b = bodyRef.current;
      const p = plateRef.current?.firstElementChild as HTMLElement | null;
      if (a) {
        const cs = getComputedStyle(a);
        const w = a.clientWidth - (parseFloat(cs.paddingLeft) || 0) - (parseFloat(cs.paddingRight) || 0);
        const h = a.clientHeight - (parseFloat(cs.paddingTop) || 0) - (parseFloat(cs.paddingBottom) || 0);
        setBox((s) => (s.width === w && s.height === h ? s : { width: w, height: h }));
      }
      if (b) setBody((s) => (s.width === b.clientWidth && s.height === b.clientHeight ? s : { width: b.clientWidth, height: b.clientHeight }));
      if (p) setPlate((s) => (s.width === p.offsetWidth && s.height === p.offsetHeight ? s : { width: p.offsetWidth, height: p.offsetHeight }));
      if (closeRef.current && chrome === 'float') setClearance(closeRef.current.offsetWidth + SIDE_SPACING);
      if (labelProbe.current) {
        const w = labelProbe.current.getBoundingClientRect().width;
        setLabelWidth((x) => (x === w ? x : w));
      }
      // The anchor line of an expanded overlay, from the stage body's top.
      const anchor = anchorRef.current;
      let line: number | null = null;
      if (b && a && typeof anchor === 'number') line = a.getBoundingClientRect().top - b.getBoundingClientRect().top + anchor;
      else if (b && anchor && typeof anchor === 'object' && anchor.current) line = anchor.current.getBoundingClientRect().bottom - b.getBoundingClientRect().top;
      setAnchorLine((x) => (x === line ? x : line));
    };
    let raf = requestAnimationFrame(function wait() {
      if (!areaRef.current) {
        raf = requestAnimationFrame(wait);
        return;
      }
      read();
      ro.observe(areaRef.current);
      if (bodyRef.current) ro.observe(bodyRef.current);
      const p = plateRef.current?.firstElementChild;
      if (p) ro.observe(p);
    });
    const ro = new ResizeObserver(read);
    return () => {
      cancelAnimationFrame(raf);
      ro.disconnect();
    };
  }, [opened, chrome]);

  const presentation = stagePresentation(body.width, body.height);
  const rail = chrome === 'strip' && fullScreen && presentation === 'side' && body.height > 0 && body.height < RAIL_BELOW;
  const hasTools = !!(peek || tools);
  const overlay = toolsPresentation === 'overlay' && presentation === 'bottom' && hasTools;
  const placement: FloatClearance = chrome === 'float' ? floatClearance(box, plate, maxScale, floor, clearance) : 'none';
  const fit = fitStage(box, plate, maxScale, floor);

  useEffect(() => {
    if (!opened || sameFit(lastFit.current, fit)) return;
    lastFit.current = fit;
    onFit?.(fit);
  });

  const spacing = chrome === 'float' ? clearance : SIDE_SPACING;
  const defaultSide = Math.min(380, Math.max(320, body.width * 0.34));
  const narrowSide = body.width - defaultSide - spacing < plate.width * floor;
  const dockMax = Math.max(0, Math.floor(body.height - plate.height * floor - (chrome === 'float' ? 2 * clearance : SIDE_SPACING)));
  const toolsAreOpen = presentation === 'side' ? toolsOpen : detent !== 'peek';
  const expanded = overlay && detent !== 'peek';
  const reserve = overlay
    ? overlayReserve({ bodyHeight: body.height, plateHeight: plate.height, floor, peek: peekReport.peek, peekMaxHeight, bottomInset: peekReport.inset, floatChrome: chrome === 'float' })
    : null;
  const fullTop = overlay && anchorLine !== null ? overlayFullTop(anchorLine, expandedGap) : undefined;
  const toolsLabelled = chrome === 'float' && hasTools && floatToolsLabelled(placement, box, plate, fit.fitted, clearance, labelWidth);
  const onPeekHeight = useCallback((peekPx: number, inset: number) => {
    setPeekReport((r) => (r.peek === peekPx && r.inset === inset ? r : { peek: peekPx, inset }));
  }, []);

  // Focus follows the overlay: to its expand control when it opens, back again when it drops to peek.
  const focusBefore = useRef<HTMLElement | null>(null);
  const wasExpanded = useRef(false);
  useEffect(() => {
    if (!opened || !overlay || wasExpanded.current === expanded) {
      wasExpanded.current = expanded;
      return;
    }
    wasExpanded.current = expanded;
    const sheet = bodyRef.current?.querySelector<HTMLElement>('.fnw-Sheet[data-overlay]');
    const expand = sheet?.querySelector<HTMLElement>('button[aria-expanded]') ?? null;
    const active = document.activeElement as HTMLElement | null;
    const onBody = !active || active === document.body;
    if (expanded) {
      const inDialog = !!active && !!contentRef.current?.contains(active);
      if ((onBody || inDialog) && !(sheet && active && sheet.contains(active))) {
        focusBefore.current = onBody ? null : active;
        expand?.focus();
      }
    } else if (onBody || active === expand || !!active?.closest('[inert]')) {
      const back = focusBefore.current;
      focusBefore.current = null;
      (back && back.isConnected && !back.closest('[inert]') ? back : expand)?.focus();
    }
  }, [opened, overlay, expanded]);

  const toggleTools = () => {
    if (presentation === 'side') onToolsOpenChange?.(!toolsOpen);
    else onDetentChange?.(detent === 'peek' ? (overlay ? 'full' : 'half') : 'peek');
  };

  const closeButton = (
    <HoverTooltip label={closeLabel} disabled={fullScreen}>
      <ActionIcon ref={closeRef} variant="subtle" size={44} aria-label={closeLabel} data-autofocus="" onClick={close} className="fnw-Stage-close">
        <X size={22} />
      </ActionIcon>
    </HoverTooltip>
  );
  const toolsButton = !hasTools ? null : toolsLabelled ? (
    <Button
      variant={toolsAreOpen ? 'filled' : 'subtle'} h={44} leftSection={<SlidersHorizontal size={20} />} aria-label={toolsLabel}
      aria-expanded={toolsAreOpen} onClick={toggleTools} className="fnw-Stage-tools" data-labelled=""
    >
      {toolsLabel}
    </Button>
  ) : (
    <ActionIcon variant={toolsAreOpen ? 'filled' : 'subtle'} size={44} aria-label={toolsLabel} aria-expanded={toolsAreOpen} onClick={toggleTools} className="fnw-Stage-tools">
      <SlidersHorizontal size={20} />
    </ActionIcon>
  );

  const scrolls = fit.belowHeightFloor && fit.scale > fit.fitted;
  const area = (
    <div
      ref={areaRef}
      className="fnw-Stage-area"
      data-scroll={scrolls ? '' : undefined}
      data-clearance={chrome === 'float' ? placement : undefined}
      data-flush={reserve?.flush || undefined}
      inert={expanded || undefined}
      style={chrome === 'float' && placement !== 'none'
        ? (placement === 'side' ? { marginInlineStart: clearance } : { marginBlock: clearance })
        : undefined}
    >
      <div className="fnw-Stage-plateBox" style={{ width: plate.width * fit.scale || undefined, height: plate.height * fit.scale || undefined }}>
        <div
          ref={plateRef}
          className="fnw-Stage-plate"
          style={{ transform: `scale(${fit.scale})` }}
          onContextMenu={(e) => e.preventDefault()}
          onPointerCancel={release}
        >
          {/* Knobs and faders on the plate drag at once on touch: nothing here scrolls. */}
          <ScrollSafeContext.Provider value={false}>{instrument}</ScrollSafeContext.Provider>
        </div>
      </div>
    </div>
  );

  return (
    <LayerProvider zIndex={LayerZ.modal}>
      <Modal.Root
        opened={opened}
        onClose={close}
        fullScreen={fullScreen}
        centered={!fullScreen}
        size="auto"
        padding={0}
        zIndex={LayerZ.modal}
        closeOnEscape={false}
        trapFocus
        returnFocus
      >
        {fullScreen ? null : <Modal.Overlay />}
        <Modal.Content
          ref={setContent}
          aria-label={label}
          data-fnw-back-layer=""
          className="fnw-Stage-content"
          data-full-screen={fullScreen ? '' : undefined}
        >
          <div
            className="fnw-Stage"
            data-full-screen={fullScreen ? '' : undefined}
            data-presentation={presentation}
            data-rail={rail ? '' : undefined}
            data-chrome={chrome === 'float' ? 'float' : undefined}
            data-overlay={overlay ? '' : undefined}
          >
            {chrome === 'strip' ? (
              <div className="fnw-Stage-strip">
                {closeButton}
                {rail ? null : <Text className="fnw-Stage-title" fw={600} truncate>{title}</Text>}
                {toolsButton}
              </div>
            ) : null}
            <div ref={bodyRef} className="fnw-Stage-body">
              {chrome === 'float' ? (
                <div className="fnw-Stage-floatBox">
                  <div className="fnw-Stage-floatStrip">{closeButton}{toolsButton}</div>
                  {area}
                </div>
              ) : area}
              {chrome === 'float' && hasTools ? <span ref={labelProbe} className="fnw-Stage-labelProbe" aria-hidden="true">{toolsLabel}</span> : null}
              {reserve ? <div className="fnw-Stage-peekSpacer" aria-hidden="true" style={{ height: reserve.reserved }} /> : null}
              {expanded ? (
                <div
                  className="fnw-Stage-dim" aria-hidden="true"
                  style={{ '--fnw-stage-dim-top': `${Math.max(0, (fullTop ?? 0) - expandedGap)}px` } as Record<string, string>}
                  onClick={() => onDetentChange?.('peek')}
                />
              ) : null}
              {hasTools ? (
                <Sheet
                  open={presentation === 'bottom' ? true : toolsOpen}
                  onOpenChange={presentation === 'side' ? onToolsOpenChange : undefined}
                  presentation={presentation}
                  detent={detent}
                  onDetentChange={onDetentChange}
                  title={toolsLabel}
                  peek={peek}
                  overlay={overlay}
                  overlayFullTop={fullTop}
                  onPeekHeightChange={overlay ? onPeekHeight : undefined}
                  peekMaxHeight={peekMaxHeight}
                  maxHeight={presentation === 'bottom' && !overlay ? dockMax : undefined}
                  style={narrowSide ? ({ '--fnw-sheet-side-width': `${SIDE_WIDTH_MIN}px` } as Record<string, string>) : undefined}
                >
                  {tools}
                </Sheet>
              ) : null}
            </div>
          </div>
        </Modal.Content>
      </Modal.Root>
    </LayerProvider>
  );
}
