// Barrel of the shell kit: size classes, sections, the adaptive shell, tab bar and pins,
// page frame and contextual help.
export { classifySize, useWindowSizeClass, useElementSizeClass, SizeClassContext, COMPACT_MEDIA } from './sizeClass';
export type { SizeClass, SizeState } from './sizeClass';
export { Section, FlatSurface, SurfaceReset, isFlatSurface, nextHeadingLevel, useIsFlatSurface, useNextHeadingLevel } from './Section';
export type { SectionProps, HeadingLevel, SectionVariant } from './Section';
export type { Destination, DestinationShortcut, ShellAction } from './destinations';
export { AdaptiveShell, NavFootRow, useShellLayout } from './AdaptiveShell';
export type { AdaptiveShellProps, ShellSlot } from './AdaptiveShell';
export { TabBar, useCloseAllTools } from './TabBar';
export type { TabBarProps } from './TabBar';
export { usePinnedShortcuts } from './usePinnedShortcuts';
export type { PinnedShortcutsOptions, PinnedShortcuts } from './usePinnedShortcuts';
export { PageFrame, usePageSubtitle, useBackHeader, useHeaderSlot, HeaderSlot, useTabsLayout, useHeaderSlotFit } from './PageFrame';
export type { PageFrameProps, BackHeader } from './PageFrame';
export { standardHeaderActions } from './standardHeaderActions';
export type { StandardHeaderActionsOptions } from './standardHeaderActions';
export { ContextualHelpProvider, useContextualHelp, useHelpContent, useHelpTarget } from './contextualHelp';
export type { HelpEntry } from './contextualHelp';
export { GuideContent, GuidePanel, GuideSheet } from './Guide';
export type { GuideContentProps, GuidePanelProps, GuideSheetProps, GuideTopic } from './Guide';
export { helpSiteMap } from './helpSiteMap';
export { measureInFrame, type FrameRead } from './frameMeasure';
export type { HelpSiteMap, HelpSiteMapInput } from './helpSiteMap';
