// The outermost provider: prepares the Documents folder, follows the main window's
// full-screen state and scale, and says whether the custom title bar is used. On Linux
// the window keeps the system's own frame, so the bar is never shown there.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { fs, isDesktopShell, mainWindow, os, path } from '@kestrine/native';
import { afterFirstScreen } from '@kestrine/app-services';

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

/** How long the window keeps its size before a run of resizes counts as over. */
export const RESIZE_SETTLE_MS = 150;

export interface ResizeReads {
  /** Reads at once (or right after the read under way). */
  now(): void;
  /** For every resize of the window. */
  resized(): void;
  stop(): void;
}

/**
 * The window-state reads that follow resizes. Dragging an edge resizes the window once a
 * frame and each read is a round trip to the shell, so a run of resizes reads at its first
 * resize and once more when it has settled; one read is under way at a time.
 */
export function resizeReads(read: () => Promise<void>, settleMs = RESIZE_SETTLE_MS): ResizeReads {
  let running = false;
  let again = false;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  // A resize since the run's first read, so the state may have moved on from it.
  let missed = false;
  const now = () => {
    if (stopped) return;
    if (running) {
      again = true;
      return;
    }
    running = true;
    read().catch(() => {}).finally(() => {
      running = false;
      if (again) {
        again = false;
        now();
      }
    });
  };
  return {
    now,
    resized() {
      if (stopped) return;
      if (timer === null) now();
      else {
        missed = true;
        clearTimeout(timer);
      }
      timer = setTimeout(() => {
        timer = null;
        if (missed) {
          missed = false;
          now();
        }
      }, settleMs);
    },
    stop() {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

export function WindowContextProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<WindowState>(initial);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    // The folders and the window's state are read once the first screen is up; until then the
    // window is taken as it opens (not full screen, scale 1).
    void afterFirstScreen(() => {
      if (live) void runWindowStartTask((osType) => live && setState((s) => ({ ...s, osType })));
    });
    const track = async () => {
      try {
        const [isFullscreen, scaleFactor] = await Promise.all([mainWindow.isFullscreen(), mainWindow.scaleFactor()]);
        if (live) setState((s) => (s.isFullscreen === isFullscreen && s.scaleFactor === scaleFactor ? s : { ...s, isFullscreen, scaleFactor }));
      } catch (err) {
        console.warn('window state unavailable:', err);
      }
    };
    const afterResize = resizeReads(track);
    void afterFirstScreen(() => {
      if (live) afterResize.now();
    });
    window.addEventListener('resize', afterResize.resized);
    // A change of scale (another monitor, a zoom of the system) shows as a new resolution.
    let scaleQuery: MediaQueryList | null = null;
    const watchScale = () => {
      scaleQuery?.removeEventListener('change', onScale);
      scaleQuery = typeof matchMedia === 'function' ? matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`) : null;
      scaleQuery?.addEventListener('change', onScale);
    };
    const onScale = () => {
      mainWindow.scaleFactor()
        .then((scaleFactor) => live && setState((s) => (s.scaleFactor === scaleFactor ? s : { ...s, scaleFactor })))
        .catch((err) => console.warn('window state unavailable:', err));
      watchScale();
    };
    watchScale();
    return () => {
      live = false;
      window.removeEventListener('resize', afterResize.resized);
      afterResize.stop();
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
