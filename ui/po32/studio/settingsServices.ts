// What the Settings page's Demo Kit card asks of the Studio and the Library, from the real ones.
import { type StudioServices, showUndoNotice } from '@kestrine/app-services';
import { LibraryItems } from '../library/libraryItems';
import { studioController } from './useStudio';

export function studioSettingsServices(): StudioServices {
  const studio = studioController();
  const library = new LibraryItems(studio);
  return {
    restoreDemoKit: () => studio.restoreDemoKit(),
    saveCurrentSnapshot: (name) => library.saveCurrentSnapshot(name),
    offerUndo: ({ key, subject, undo, text }) => showUndoNotice(key, subject, undo, text),
  };
}
