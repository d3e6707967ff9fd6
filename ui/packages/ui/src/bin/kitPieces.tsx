// Names the library screens use for kit pieces that already exist under the kit's own names.
import { DestructiveConfirm, type DestructiveConfirmProps } from '../dialogs/DestructiveConfirm';
import { ErrorState, type ErrorStateProps } from '../status/ErrorState';
import { useElementSizeClass, type SizeState } from '../shell/sizeClass';
import { useTabsLayout } from '../shell/PageFrame';

export type ConfirmDialogProps = DestructiveConfirmProps;

/** Cancel takes the focus; the confirm button is destructive and loads while busy. */
export function ConfirmDialog(props: ConfirmDialogProps) {
  return <DestructiveConfirm {...props} />;
}

export type ErrorPanelProps = Omit<ErrorStateProps, 'children' | 'className'>;

export function ErrorPanel(props: ErrorPanelProps) {
  return <ErrorState {...props} />;
}

/** The size class of the element given to the ref, with the shell's hysteresis. */
export function useContainerSizeClass<T extends HTMLElement = HTMLElement>(): [(el: T | null) => void, SizeState] {
  return useElementSizeClass<T>();
}

/** Whether the adaptive shell shows bottom tabs; pages then hide their own title. */
export function useShellTabs(): boolean {
  return useTabsLayout();
}
