import { useLayoutEffect, useState, type RefObject } from 'react';

/** The whole-pixel width of a box, followed as the box resizes (at least 1 once measured). */
export function useBoxWidth(boxRef: RefObject<HTMLElement | null>, initial = 0): number {
  const [width, setWidth] = useState(initial);
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const measure = () => setWidth(Math.max(1, Math.floor(box.clientWidth)));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(box);
    return () => ro.disconnect();
  }, [boxRef]);
  return width;
}
