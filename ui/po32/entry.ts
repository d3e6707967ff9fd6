// What the shell knows of the PO-32 screens: their pages, loaded when opened, and what the
// Settings page and the Recycle Bin ask of them.
export const po32Pages = {
  // The session is read as the page's code arrives, so the first render has it.
  '/studio': () => import('./StudioPage').then((page) => {
    page.loadStudioSession();
    return page;
  }),
  '/transfer': () => import('./TransferPage'),
  '/library': () => import('./LibraryPage'),
  '/network': () => import('./network/NetworkPage'),
} as const;

/** The Settings page's Demo Kit card works on the Studio and the Library. */
export const loadStudioSettingsServices = () => import('./studio/settingsServices').then((m) => m.studioSettingsServices);

// The PO-32 Library's old soft deletes join the bin at start-up.
export { po32LibraryStore, importLegacyDeletedItems } from './library/libraryRecords';
