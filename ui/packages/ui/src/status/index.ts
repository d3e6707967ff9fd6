// Stack navigation, the settings list, status blocks and library texts.
export { StackNav, StackRow, StackGroup, useStackNav, type StackNavProps, type StackPage, type StackRoot, type StackAction, type StackRowProps } from './StackNav';
export { SettingsStack, findSettingsSection, orderSections, HELP_AND_ABOUT_GROUP, type SettingsSection, type SettingsStackProps } from './SettingsStack';
export { ErrorState, detailsText, type ErrorStateProps } from './ErrorState';
export { StepList, type StepListProps } from './StepList';
export { PartCell, PartLegend, type PartCellProps, type PartLegendProps } from './PartCell';
export { partFill, stageStatusText, type Stage } from './stages';
export { libraryTexts, fillText, formatBytes, plural, pluralWord, binExpiryText, binExpiryDate, type LibraryTexts, type BinExpiryEntry } from './libraryTexts';
export { sizeCanvas, prepareCanvas, isSmallScreen, type CanvasMemo } from './canvas';
export { decideSplit, DEFAULT_SPLIT_MIN } from './stackSplit';
