// The one Studio of the page and the hook that screens read it through.
import { useEffect, useSyncExternalStore } from 'react';
import { registerSaveBeforeReload, registerStudio } from '@kestrine/app-services';
import { StudioController } from './studioController';
import { browserStudioDeps } from './studioDeps';
import { sessionStore } from './sessionStore';

let studio: StudioController<AudioBuffer> | null = null;

/** The Studio lives as long as the page. */
export function studioController(): StudioController<AudioBuffer> {
  studio ??= new StudioController(browserStudioDeps());
  return studio;
}

/** Silences the Studio's own sound (a transfer is about to play); without a Studio nothing plays. */
function silenceStudio(): void {
  studio?.silence();
}

/** The application-wide undo and redo keys act on the Studio from any page. */
export function studioUndo(redo: boolean): void {
  // No Studio yet means nothing has changed that could be undone.
  if (redo) studio?.redo();
  else studio?.undo();
}

registerStudio({ stopPlayback: silenceStudio, undo: studioUndo });

/**
 * While a Studio screen is mounted: the session is written when the page is hidden or left
 * and before the error screen reloads; the loop preview stops when the page hides or the
 * audio devices change; leaving stops playback.
 */
export function attachStudioLifecycle(controller: StudioController<unknown>, scope: Window = window): () => void {
  const flush = () => void controller.flush();
  const onVisibility = () => {
    if (scope.document.visibilityState === 'hidden') {
      controller.setLoopPreview(false);
      flush();
    }
  };
  const onPageHide = () => {
    controller.setLoopPreview(false);
    flush();
  };
  const onDevices = () => controller.setLoopPreview(false);
  scope.document.addEventListener('visibilitychange', onVisibility);
  scope.addEventListener('pagehide', onPageHide);
  scope.addEventListener('beforeunload', flush);
  const media = scope.navigator.mediaDevices;
  media?.addEventListener?.('devicechange', onDevices);
  const release = registerSaveBeforeReload(() => controller.flush());
  return () => {
    scope.document.removeEventListener('visibilitychange', onVisibility);
    scope.removeEventListener('pagehide', onPageHide);
    scope.removeEventListener('beforeunload', flush);
    media?.removeEventListener?.('devicechange', onDevices);
    release();
    controller.setLoopPreview(false);
    controller.stopPattern();
  };
}

/** Re-renders on every Studio change; `ready` is false until the session has been read. */
export function useStudio(): StudioController<AudioBuffer> {
  const controller = studioController();
  useSyncExternalStore(controller.subscribe, controller.getVersion);
  useEffect(() => {
    void controller.load(sessionStore);
  }, [controller]);
  useEffect(() => attachStudioLifecycle(controller), [controller]);
  return controller;
}
