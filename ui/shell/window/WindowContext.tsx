// The outermost provider: prepares the Documents folder, follows the main window's
// full-screen state and scale, and says whether the custom title bar is used. On Linux
// the window keeps the system's own frame, so the bar is never shown there.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { fs, isDesktopShell, mainWindow, os, path } from '@kestrine/native';

/** Build option: the application's own title bar. Off in this configuration. */
export const CUSTOM_TITLE_BAR = false;
export const DOCUMENTS_FOLDER = 'Kestrine';

export interface WindowState {
  usingCustomTitleBar: boolean;
  isFullscreen: boolean;
  scaleFactor: number;
  osType: string | null;
}

const initial: WindowState = { usingCustomTitleBar: false, isFullscreen: false, scaleFactor: 1, osType: null };
const WindowContext = createContext<WindowState>(initial);

export function useWindowContext(): WindowState {
  return useContext(WindowContext);
}

export function usesCustomTitleBar(option: boolean, osType: string | null, fullscreen: boolean): boolean {
  return option && osType === 'windows' && !fullscreen;
}

/** Resolves the folders, reads the OS type and creates Documents/Kestrine; stops at the first failure. */
export async function runWindowStartTask(setOsType: (t: string) => void): Promise<void> {
  try {
    await path.downloadDir();
    const documents = await path.documentDir();
    setOsType(await os.type());
    await fs.mkdir(path.join(documents, DOCUMENTS_FOLDER), { recursive: true });
  } catch (err) {
    console.error(err);
  }
}

export function WindowContextProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<WindowState>(initial);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    runWindowStartTask((osType) => live && setState((s) => ({ ...s, osType })));
    const track = async () => {
      try {
        const [isFullscreen, scaleFactor] = await Promise.all([mainWindow.isFullscreen(), mainWindow.scaleFactor()]);
        if (live) setState((s) => (s.isFullscreen === isFullscreen && s.scaleFactor === scaleFactor ? s : { ...s, isFullscreen, scaleFactor }));
      } catch (err) {
        console.warn('window state unavailable:', err);
      }
    };
    track();
    window.addEventListener('resize', track);
    // A change of scale (another monitor, a zoom of the system) shows as a new resolution.
    let scaleQuery: MediaQueryList | null = null;
    const watchScale = () => {
      scaleQuery?.removeEventListener('change', onScale);
      scaleQuery = typeof matchMedia === 'function' ? matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`) : null;
      scaleQuery?.addEventListener('change', onScale);
    };
    const onScale = () => {
      mainWindow.scaleFactor()
        .then((scaleFactor) => live && setState((s) => ({ ...s, scaleFactor })))
        .catch((err) => console.warn('window state unavailable:', err));
      watchScale();
    };
    watchScale();
    return () => {
      live = false;
      window.removeEventListener('resize', track);
      scaleQuery?.removeEventListener('change', onScale);
    };
  }, []);

  useEffect(() => {
    // Only on Windows does the page turn the native frame on; elsewhere the shell keeps it.
    if (state.osType === 'windows') mainWindow.setDecorations(!CUSTOM_TITLE_BAR).catch((err) => console.error(err));
  }, [state.osType]);

  const value = { ...state, usingCustomTitleBar: usesCustomTitleBar(CUSTOM_TITLE_BAR, state.osType, state.isFullscreen) };
  return <WindowContext.Provider value={value}>{children}</WindowContext.Provider>;
}
