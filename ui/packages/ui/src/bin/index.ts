// The library panels of the Recycle Bin and the kit pieces they are built from.
export { ConfirmDialog, ErrorPanel, useContainerSizeClass, useShellTabs, type ConfirmDialogProps, type ErrorPanelProps } from './kitPieces';
export { familyIcons, FamilyIcon, type ItemFamily } from './familyIcons';
export { LibraryGrid, type LibraryGridProps, type LibraryGridColumn } from './LibraryGrid';
export { useWindowedRows, rowRange, WINDOWED_FROM, OVERSCAN, type RowWindow } from './windowedRows';
export { useFitTableLayout, neededWidth, cellSpills, TABLE_RETURN_MARGIN, PROBED_ROWS, type BinLayout } from './useFitTableLayout';
export {
  keepModelTogether, secondaryLine, fromCell, originLine, restoresLine, expiryTooltip, restoreOffReason,
  emptyBinIds, emptyBinLines, sizeLine, type BinRow,
} from './binRow';
export { RecycleBinList, BIN_ROW_HEIGHT, type RecycleBinListProps } from './RecycleBinList';
export { BinEntryMenu, type BinEntryMenuProps } from './BinEntryMenu';
export { DeleteForGoodDialog, type DeleteForGoodDialogProps } from './DeleteForGoodDialog';
