// Dialogs, menus, popovers, action rows, bars and toasts.
export { toastHostProps, type ToastHostProps } from './toastHostProps';
export { installToastEngine, scheduleToastPlacement, TOAST_CLASS } from './toastEngine';
export { toastShare, squeezedHeight, liftNeed, liftRoom, resolveLift, placeWithModal } from './toastPlacement';
export type { ActionSpec, ActionItem, ActionGroup, PreparedButtonProps } from './actionTypes';
export { actionRowLayout, type ActionRowLayout } from './actionRowLayout';
export { ActionRow, type ActionRowProps } from './ActionRow';
export { PageActionBar, type PageActionBarProps, type PageActionBarLeading } from './PageActionBar';
export { SelectionBar, selectionCountText, type SelectionBarProps } from './SelectionBar';
export { ResponsiveDialog, initialFocusTarget, type ResponsiveDialogProps, type DialogKind } from './ResponsiveDialog';
export { DestructiveConfirm, type DestructiveConfirmProps } from './DestructiveConfirm';
export { confirmModalProps, dangerConfirmProps, DANGER_FILL, modalSafeAreaStyles, drawerSafeAreaStyles } from './confirmDefaults';
export { ActionMenu, type ActionMenuProps } from './ActionMenu';
export { ActionSheet, type ActionSheetProps, type ActionSheetSearch } from './ActionSheet';
export { ItemActionsMenu, type ItemActionsMenuProps } from './ItemActionsMenu';
export { MoreIcon, detectPlatform, type Platform } from './MoreIcon';
export { StepPopover, useStepPopover, type StepPopoverProps, type StepPopoverForm } from './StepPopover';
export { FeatureCard, type FeatureCardProps } from './FeatureCard';
