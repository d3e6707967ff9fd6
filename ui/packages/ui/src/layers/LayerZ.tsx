// The z-index ladder of the kit's overlays and the layer context that nested overlays
// read so that they always stack above the overlay they were opened from.
import { createContext, useContext, useMemo, type ReactNode } from 'react';

export const LayerZ = {
  sticky: 100,
  sheet: 210,
  modal: 270,
  confirm: 290,
  toast: 400,
  ask: 410,
} as const;

export interface LayerValue {
  depth: number;
  zIndex: number;
}

export const LayerContext = createContext<LayerValue | null>(null);

/** The z-index a modal opened inside `enclosing` must use; none outside an overlay. */
export function nestedModalZ(enclosing: LayerValue | null | undefined): number | undefined {
  if (!enclosing) return undefined;
  return Math.max(enclosing.zIndex + 2, LayerZ.modal);
}

/** The layer value an overlay at `zIndex` provides to what it holds (one deeper than its own). */
export function useLayer(zIndex: number): LayerValue {
  const parent = useContext(LayerContext);
  const depth = (parent?.depth ?? 0) + 1;
  return useMemo(() => ({ depth, zIndex }), [depth, zIndex]);
}

/** Provides the layer of an overlay at `zIndex` to the overlays opened inside it. */
export function LayerProvider({ zIndex, children }: { zIndex: number; children?: ReactNode }) {
  const value = useLayer(zIndex);
  return <LayerContext.Provider value={value}>{children}</LayerContext.Provider>;
}
