// "/kit-gallery": the kit's fixtures, each under its data-testid (test builds only).
import { ControlsFixtures } from './ControlsFixtures';
import { LayersFixtures } from './LayersFixtures';
import { DialogsFixtures } from './DialogsFixtures';
import { StatusFixtures } from './StatusFixtures';
import { ExtrasFixtures } from './ExtrasFixtures';

export default function KitGallery() {
  return (
    <div data-testid="kit-gallery">
      <ControlsFixtures />
      <LayersFixtures />
      <DialogsFixtures />
      <StatusFixtures />
      <ExtrasFixtures />
    </div>
  );
}
