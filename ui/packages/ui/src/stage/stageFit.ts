// Scale of the instrument plate: fit the box, never past maxScale, never under the floor
// that keeps the smallest target usable (the area scrolls instead).

export const MIN_TARGET_PX = 44;

export interface Size {
  width: number;
  height: number;
}

export interface StageFit {
  scale: number;
  fitted: number;
  floor: number;
  belowWidthFloor: boolean;
  belowHeightFloor: boolean;
}

export function stageFloor(smallestTarget?: Size, minTargetPx?: Size): number {
  if (!smallestTarget || !(smallestTarget.width > 0) || !(smallestTarget.height > 0)) return 0;
  const minW = minTargetPx?.width ?? MIN_TARGET_PX;
  const minH = Math.max(MIN_TARGET_PX, minTargetPx?.height ?? MIN_TARGET_PX);
  return Math.max(minW / smallestTarget.width, minH / smallestTarget.height);
}

export function fitStage(box: Size, plate: Size, maxScale: number, floor: number): StageFit {
  if (!(box.width > 0 && box.height > 0 && plate.width > 0 && plate.height > 0)) {
    return { scale: 1, fitted: 1, floor, belowWidthFloor: false, belowHeightFloor: false };
  }
  const rw = box.width / plate.width;
  const rh = box.height / plate.height;
  const fitted = Math.min(rw, rh, maxScale);
  return {
    scale: Math.max(fitted, floor),
    fitted,
    floor,
    belowWidthFloor: floor > 0 && rw < floor,
    belowHeightFloor: floor > 0 && rh < floor,
  };
}

export const sameFit = (a: StageFit | null, b: StageFit): boolean =>
  !!a && a.scale === b.scale && a.fitted === b.fitted && a.floor === b.floor
  && a.belowWidthFloor === b.belowWidthFloor && a.belowHeightFloor === b.belowHeightFloor;

export type FloatClearance = 'none' | 'side' | 'ends';

/** Where the plate keeps clear of floating chrome of `clearance` px. */
export function floatClearance(box: Size, plate: Size, maxScale: number, floor: number, clearance: number): FloatClearance {
  const fit = fitStage(box, plate, maxScale, floor);
  const spareW = (box.width - plate.width * fit.fitted) / 2;
  const spareH = (box.height - plate.height * fit.fitted) / 2;
  if (spareW >= clearance || spareH >= clearance) return 'none';
  const side = fitStage({ width: box.width - clearance, height: box.height }, plate, maxScale, floor);
  const ends = fitStage({ width: box.width, height: box.height - 2 * clearance }, plate, maxScale, floor);
  if (ends.belowHeightFloor && !side.belowHeightFloor) return 'side';
  if (ends.scale > side.scale) return 'ends';
  return 'side';
}

/** The sheet rule: side when wide enough or landscape. */
export const stagePresentation = (width: number, height: number): 'side' | 'bottom' =>
  width === 0 && height === 0 ? 'bottom' : width >= 700 || width > height ? 'side' : 'bottom';
