// The detent a sheet stands at: the ones it allows, the caller's choice or its own when the
// caller leaves it, and the moves between them (or off the bottom, which closes it).
import { useCallback, useMemo, useState } from 'react';
import { allowedDetents, lowestDetent, resolveDetent, type Detent, type ReleaseTarget } from './sheetMath';

export interface SheetDetentOptions {
  detent?: Detent;
  detents?: Detent[];
  isOverlay: boolean;
  modal: boolean;
  locked: boolean;
  onOpenChange?: (open: boolean) => void;
  onDetentChange?: (detent: Detent) => void;
}

export function useSheetDetent({ detent, detents, isOverlay, modal, locked, onOpenChange, onDetentChange }: SheetDetentOptions) {
  const allowed = useMemo(() => allowedDetents({ overlay: isOverlay, modal, detents }), [isOverlay, modal, detents?.join(',')]); // eslint-disable-line react-hooks/exhaustive-deps
  const [innerDetent, setInnerDetent] = useState<Detent | undefined>(detent);
  const current = resolveDetent(detent ?? innerDetent, allowed, isOverlay);
  const lowest = lowestDetent(allowed);
  const canDismiss = modal && !!onOpenChange && !locked;

  const changeDetent = useCallback(
    (next: ReleaseTarget) => {
      if (next === 'closed') {
        onOpenChange?.(false);
        return;
      }
      if (next !== current) {
        setInnerDetent(next);
        onDetentChange?.(next);
      }
    },
    [current, onOpenChange, onDetentChange],
  );

  const lower = useCallback(() => changeDetent(lowest), [changeDetent, lowest]);

  return { allowed, current, lowest, canDismiss, changeDetent, lower };
}
