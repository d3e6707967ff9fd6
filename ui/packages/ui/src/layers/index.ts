// Sheets, layers and focus: the z-index ladder, the Escape stack, the focus trap and the
// document registries every overlay of the kit shares.
export { LayerZ, LayerContext, LayerProvider, useLayer, nestedModalZ, type LayerValue } from './LayerZ';
export {
  useEscapeLayer,
  pushEscapeLayer,
  escapeDepth,
  topEscapeSequence,
  escapeSequenceCounter,
  onEscapeStackChange,
  setManagedModalResolver,
  isManagedModalTarget,
  topmostVisible,
  highestBackLayerZ,
  stackingZ,
  isVisibleLayer,
  handleEscapeKey,
  BACK_LAYER_ATTR,
  MANAGED_MODAL_ATTR,
} from './escapeStack';
export { useFocusTrap, focusFirst, focusableIn, FOCUSABLE } from './focusTrap';
export { registerModal, onModalOpenChange, isModalOpen, openModalElements, registerSheetFooter, registerSideSheet, type SideInsets } from './registries';
export { Sheet, SheetStepContext, type SheetProps, type SheetStep, type SheetHeaderAction } from './Sheet';
export {
  choosePresentation,
  detentHeights,
  overlayHeights,
  allowedDetents,
  resolveDetent,
  detentLadder,
  rubberBand,
  releaseVelocity,
  releaseTarget,
  cycleDetent,
  stepDetent,
  DETENTS,
  type Detent,
  type Presentation,
  type DetentHeights,
} from './sheetMath';
