// Dialogs, menus, popovers, action rows, bars and toasts.
export { toastHostProps, type ToastHostProps } from './toastHostProps';
export { installToastEngine, scheduleToastPlacement, TOAST_CLASS } from './toastEngine';
export { toastShare, squeezedHeight, liftNeed, liftRoom, resolveLift, placeWithModal } from './toastPlacement';
