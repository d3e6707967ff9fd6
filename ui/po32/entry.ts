// What the shell knows of the PO-32 screens: their pages, loaded when opened, and what the
// Settings page, the Recycle Bin and the PO-33 screens ask of them.
import { readSessionAhead } from './studio/sessionStore';

export const po32Pages = {
  // The session's read starts beside the page's code, and the Studio takes it as that code
  // arrives, so the first render has both.
  '/studio': () => {
    readSessionAhead();
    return import('./StudioPage').then((page) => {
      page.loadStudioSession();
      return page;
    });
  },
  '/transfer': () => import('./TransferPage'),
  '/library': () => import('./LibraryPage'),
  '/network': () => import('./network/NetworkPage'),
} as const;

/** The Settings page's Demo Kit card works on the Studio and the Library. */
export const loadStudioSettingsServices = () => import('./studio/settingsServices').then((m) => m.studioSettingsServices);

/** The PO-32 client's decode, for the PO-33 screens' check of a recording; loaded when used. */
export async function decodePo32Recording(samples: Float32Array, sampleRate: number) {
  return (await import('./client/po32Client')).po32Client.decodeTransfer(samples, sampleRate);
}

// The PO-32 Library's old soft deletes join the bin at start-up.
export { po32LibraryStore, importLegacyDeletedItems } from './library/libraryRecords';
