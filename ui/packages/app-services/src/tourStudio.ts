// What the tour and the Studio tell each other: the tour's open flag and the panel it wants
// shown; the Studio's report of whether it shows its panels as tabs.
import { Listeners } from '@kestrine/native';

/** The Studio's panels the tour can point at. */
export type StudioPanel = 'pads' | 'sound' | 'chain';

/** The Studio's "Show Me Around" asks the tour to open; the tour marks itself done under this key. */
export const SHOW_TOUR_EVENT = 'po32-show-tour';
export const TOUR_DONE_KEY = 'po32-tour-done';

export interface TourRequest {
  open: boolean;
  panel: StudioPanel;
}

let request: TourRequest = { open: false, panel: 'pads' };
let studioTabs: boolean | null = null;
const listeners = new Listeners();
const notify = () => listeners.notify();

export function subscribeTour(listener: () => void): () => void {
  return listeners.add(listener);
}

export function publishTourRequest(next: TourRequest): void {
  if (next.open === request.open && next.panel === request.panel) return;
  request = next;
  notify();
}

export function tourRequest(): TourRequest {
  return request;
}

/** The Studio reports its layout; null before it has. */
export function reportStudioTabs(tabs: boolean | null): void {
  if (tabs === studioTabs) return;
  studioTabs = tabs;
  notify();
}

export function studioShowsTabs(): boolean | null {
  return studioTabs;
}
