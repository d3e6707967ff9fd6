// Whether the header's actions show their labels: they do while the title keeps its room.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** Room the title keeps beside labelled actions, at the least. */
export const TITLE_KEEPS = 160;
/** Extra room labels need before they come back. */
export const LABEL_HYSTERESIS = 8;

/**
 * Whether header actions show their labels. `spare` is the header's content width minus
 * every header child but the title (with gaps); `remembered` the actions' width when last
 * labelled, `current` their width now. Labels stay while the title keeps `minimum`, and come
 * back only when the labelled actions would leave it `minimum` + 8 px.
 */
export function labelsFit(labelled: boolean, spare: number, minimum: number, remembered: number | null, current: number): boolean {
  if (labelled) return spare >= minimum;
  if (remembered === null) return false;
  return spare - (remembered - current) >= minimum + LABEL_HYSTERESIS;
}

/**
 * Labels on the header's actions while the title keeps max(its minimum width, 160 px).
 * The elements come as refs: held as state, their arrival rendered the whole shell a second
 * time on mounting. `placement` names where the actions are drawn, so a moved or newly drawn
 * actions element is measured again.
 */
export function useActionLabels(
  enabled: boolean, headerRef: RefObject<HTMLElement | null>, titleRef: RefObject<HTMLElement | null>, actionsRef: RefObject<HTMLElement | null>,
  idsKey: string, placement: string,
): boolean {
  const [labelled, setLabelled] = useState(true);
  const remembered = useRef<number | null>(null);
  const labelledRef = useRef(labelled);
  labelledRef.current = labelled;

  // A new set of actions starts labelled again.
  useLayoutEffect(() => {
    remembered.current = null;
    setLabelled(true);
  }, [idsKey]);

  useLayoutEffect(() => {
    const header = headerRef.current;
    const titleEl = titleRef.current;
    const actionsEl = actionsRef.current;
    if (!enabled || !header || !titleEl || !actionsEl) return;
    const measure = () => {
      const style = getComputedStyle(header);
      const content = header.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
      const gap = parseFloat(style.columnGap) || 0;
      const children = Array.from(header.children).filter((c) => (c as HTMLElement).offsetParent !== null || c === titleEl);
      let others = 0;
      for (const c of children) if (c !== titleEl) others += c.getBoundingClientRect().width;
      const spare = content - others - gap * Math.max(0, children.length - 1);
      const titleStyle = getComputedStyle(titleEl);
      const ownMin = titleStyle.minWidth.endsWith('px')
        ? parseFloat(titleStyle.minWidth)
        : Math.min(0.25 * content, 10 * (parseFloat(getComputedStyle(document.documentElement).fontSize) || 16));
      const minimum = Math.max(Number.isFinite(ownMin) ? ownMin : 0, TITLE_KEEPS);
      const current = actionsEl.getBoundingClientRect().width;
      const fits = labelsFit(labelledRef.current, spare, minimum, remembered.current, current);
      if (labelledRef.current && fits) remembered.current = current;
      if (fits !== labelledRef.current) {
        labelledRef.current = fits;
        setLabelled(fits);
      }
    };
    measure();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    const observeAll = () => {
      ro?.disconnect();
      ro?.observe(header);
      for (const c of Array.from(header.children)) ro?.observe(c);
    };
    observeAll();
    const mo = new MutationObserver(() => {
      observeAll();
      measure();
    });
    mo.observe(header, { childList: true });
    return () => {
      ro?.disconnect();
      mo.disconnect();
    };
  }, [enabled, placement]); // eslint-disable-line react-hooks/exhaustive-deps

  return enabled && labelled;
}
