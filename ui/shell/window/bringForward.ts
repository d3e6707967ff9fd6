// What a later launch does to the running window: show it when hidden, and restore and
// focus it when minimised; a visible, normal window is left as it is.
export interface ForwardableWindow {
  isVisible(): Promise<boolean>;
  show(): Promise<unknown>;
  isMinimized(): Promise<boolean>;
  unminimize(): Promise<unknown>;
  setFocus(): Promise<unknown>;
}

export async function bringWindowForward(win: ForwardableWindow): Promise<void> {
  if (!(await win.isVisible())) await win.show();
  if (await win.isMinimized()) {
    await win.unminimize();
    await win.setFocus();
  }
}
