// The shell's one meeting point with the features: their page entries, and what each hands
// the others through the app services. Runs before the first render.
import { provideDevicesCard, registerPo32TransferDecoder, registerPo33BackupDetector } from '@kestrine/app-services';
import {
  decodePo32Recording, importLegacyDeletedItems, loadStudioSettingsServices, po32LibraryStore, po32Pages,
} from '../../po32/entry';
import { holdsPo33Backup, po33Pages, sweepDroppedKitSounds } from '../../po33/entry';
import { configureRecycleBin, recycleBinPages, startRecycleBin } from '../../recycleBin/entry';
import { MyPocketOperators } from '../devices/MyPocketOperators';

export const featurePages = { ...po32Pages, ...po33Pages, ...recycleBinPages };

export { loadStudioSettingsServices, startRecycleBin };

let connected = false;

export function connectFeatures(): void {
  if (connected) return;
  connected = true;
  provideDevicesCard(MyPocketOperators);
  registerPo33BackupDetector(holdsPo33Backup);
  registerPo32TransferDecoder(decodePo32Recording);
  // The PO-32 Library's old soft deletes first, then the kit's dropped sounds.
  configureRecycleBin({ po32Library: po32LibraryStore, startupTasks: [importLegacyDeletedItems, sweepDroppedKitSounds] });
}
