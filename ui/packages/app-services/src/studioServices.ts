// What the Settings page asks of the PO-32 Studio and Library. The Studio provides them when it
// is mounted; without them the Demo Kit card offers nothing.
import { createContext, useContext } from 'react';

export interface UndoOffer {
  key: string;
  subject: string;
  undo: () => boolean;
  text: string;
}

export interface StudioServices {
  /** Replaces the Studio with the House Kit; returns the undo function. */
  restoreDemoKit: () => () => boolean;
  saveCurrentSnapshot: (name: string) => Promise<unknown>;
  offerUndo: (offer: UndoOffer) => void;
}

export const StudioServicesContext = createContext<StudioServices | null>(null);

export function useStudioServices(): StudioServices | null {
  return useContext(StudioServicesContext);
}

/** The text an error written for the user carries, if any. */
export function userFacingText(error: unknown): string | null {
  if (error && typeof error === 'object') {
    const text = (error as { userMessage?: unknown }).userMessage;
    if (typeof text === 'string' && text.trim().length > 0) return text;
  }
  return null;
}
