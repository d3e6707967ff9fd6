// The Studio as the Microtonic import sees it.
import { po32Client } from '../client';
import { statusToast } from '@kestrine/app-services';
import type { StudioController } from '../studio/studioController';
import type { MicrotonicHost } from './microtonicImport';

export function studioMicrotonicHost(studio: StudioController<unknown>): MicrotonicHost {
  return {
    get selected() {
      return studio.selected;
    },
    get mtdrumText() {
      return studio.mtdrumText;
    },
    setMtdrumText: (text) => studio.setMtdrumText(text),
    setStatus: (text) => studio.setStatus(text),
    clearStatus: (text) => studio.clearStatus(text),
    runBusy: (work) => studio.runBusy(work),
    applySoundEnds: (changes) => studio.applySoundEnds(changes),
    parseMtdrum: (text) => po32Client.parseMtdrum(text),
    statusToast: (id, text, state) => statusToast(id, text, state, 6000),
  };
}
