// The main window's operations, as the shell's window plugin offers them.
import { invoke } from '../invoke';

const call = <T>(command: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:window|${command}`, { label: 'main', ...args });

export const mainWindow = {
  isVisible: () => call<boolean>('is_visible'),
  isMinimized: () => call<boolean>('is_minimized'),
  isMaximized: () => call<boolean>('is_maximized'),
  isFullscreen: () => call<boolean>('is_fullscreen'),
  scaleFactor: () => call<number>('scale_factor'),
  title: () => call<string>('title'),
  show: () => call<null>('show'),
  unminimize: () => call<null>('unminimize'),
  setFocus: () => call<null>('set_focus'),
  minimize: () => call<null>('minimize'),
  toggleMaximize: () => call<null>('toggle_maximize'),
  close: () => call<null>('close'),
  setDecorations: (value: boolean) => call<null>('set_decorations', { value }),
};
