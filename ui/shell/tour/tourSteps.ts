// The guided tour's steps, for the Studio's two layouts (panels as tabs, or side by side).
import { knobsBelowWindow, panelPlace, type PanelPlace, type Rect } from './tourGeometry';

import type { StudioPanel } from '@kestrine/app-services';

export type { StudioPanel };

export interface TourStep {
  title: string;
  path: string;
  /** Finds the element to ring; none for a centred card. */
  target?: (doc: Document) => Element | null;
  panel?: Exclude<StudioPanel, 'pads'>;
  body: string;
  /** The body as the page is laid out now, when it depends on where things are; null keeps `body`. */
  bodyFor?: (doc: Document) => string | null;
}

export const SOUND_TAB_LABEL = 'Synth';

const byId = (id: string) => (doc: Document) => doc.getElementById(id);

const PANEL_LEADS: Record<PanelPlace, string> = {
  right: 'The panel on the right of the Studio shapes the picked sound.',
  left: 'The panel on the left of the Studio shapes the picked sound.',
  under: 'The panel under the faceplate shapes the picked sound.',
  foot: 'The panel at the foot of the Studio shapes the picked sound.',
};

/** The sound step's text for where the panel is and whether its knobs are out of sight below. */
export function soundStepBody(place: PanelPlace, scroll: boolean): string {
  const knobs = scroll
    ? 'Scroll down to its knobs: drag one (hold Shift for fine control) or click its value to type one.'
    : 'Drag one of its knobs (hold Shift for fine control) or click its value to type one.';
  return `${PANEL_LEADS[place]} Each sound has two ends, A and B, and Morph blends between them. ${knobs} Press P to preview the sound, Space to play and ? for every keyboard shortcut.`;
}

const rectOf = (el: Element | null): Rect | null => {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { top: r.top, left: r.left, width: r.width, height: r.height };
};

const PADS = '[role="group"][aria-label^="Device pads"]';

function soundStepFor(doc: Document): string | null {
  const panel = rectOf(doc.querySelector('[data-tour="sound"]'));
  if (!panel) return null;
  const view = { width: doc.defaultView?.innerWidth ?? 0, height: doc.defaultView?.innerHeight ?? 0 };
  return soundStepBody(panelPlace(panel, rectOf(doc.querySelector(PADS)), rectOf(doc.querySelector('[data-testid="studio"]'))), knobsBelowWindow(panel, view));
}
const bySelector = (selector: string) => (doc: Document) => doc.querySelector(selector);

export function tourSteps({ tabbed, networkHidden, tab = SOUND_TAB_LABEL }: { tabbed: boolean; networkHidden: boolean; tab?: string }): TourStep[] {
  const steps: TourStep[] = [
    {
      title: 'Welcome to Kestrine', path: '/studio',
      body: 'A free studio for the PO-32 Tonic: design drum sounds, sequence patterns and send everything to the device as audio. No cables, no accounts, no charges.',
    },
    {
      title: 'The Faceplate Runs the Show', path: '/studio', target: bySelector(PADS),
      body: tabbed
        ? 'Tap a pad to pick and play its sound.'
        : 'Tap any pad to hear its sound. The device map mirrors the PO-32 key for key. With sound active a pad picks (and plays) the sound you are editing; pattern switches between the 16 patterns; press write and the pads become the 16 steps of the picked sound; arm acc to write accents. The pitch and morph pots and the play key work just like the hardware, and the LEDs chase the playhead as the sequencer runs.',
    },
  ];
  if (!tabbed) {
    steps.push({
      title: 'Four Lanes, One Sound Each', path: '/studio', target: bySelector('[aria-label$="steps, every sound"]'),
      body: 'Every sound has a row here, grouped into the four lanes. A lane plays one sound per step: the one you set last plays and the others wait under it, dashed. Click a step to turn it on. Chain your patterns from the chain row and Play runs them in order.',
    });
  }
  steps.push(tabbed
    ? {
      title: `Shape Each Sound in ${tab}`, path: '/studio', panel: 'sound', target: byId('studio-tab-sound'),
      body: `You’re in ${tab}, where you edit the picked sound. Each sound has two ends, A and B, and Morph blends between them.`,
    }
    : {
      title: 'Shape Each Sound', path: '/studio', target: bySelector('[data-tour="sound"]'),
      body: soundStepBody('foot', true), bodyFor: soundStepFor,
    });
  steps.push(tabbed
    ? {
      title: 'Chain Your Patterns', path: '/studio', panel: 'chain', target: byId('studio-tab-chain'),
      body: 'Line patterns up in Chain to play them as a song. Tap + on a pattern to add it.',
    }
    : {
      title: 'Chain Your Patterns', path: '/studio', target: bySelector('[role="group"][aria-label="Pattern chain"]'),
      body: 'Line patterns up in the chain row to play them as a song. Click + Pattern to add the one you’re on.',
    });
  steps.push({
    title: 'To the Device and Back', path: '/transfer', target: bySelector('[data-tour="send"]'),
    body: 'Transfer plays sounds into the PO-32’s microphone. It also listens: hold write and press sound on the PO-32 and the app records everything on it as a kit or a full backup. Drum patches from Microtonic import here too.',
  });
  steps.push({
    title: 'Save Your Work', path: '/library', target: bySelector('[data-tour="library"]'),
    body: networkHidden
      ? 'The Library keeps kits, sounds, patterns and backups (the whole PO-32 in one item), so nothing you make lives only on the device.'
      : 'The Library keeps kits, sounds, patterns and backups (the whole PO-32 in one item). Fenwright Network is where the community shares PO-32 kits: browse, preview, add to your library and publish your own once signed in.',
  });
  return steps;
}
