// "/kit-gallery": the kit's fixtures, each under its data-testid (test builds only).
import { ControlsFixtures } from './ControlsFixtures';
import { LayersFixtures } from './LayersFixtures';
import { DialogsFixtures } from './DialogsFixtures';
import { StatusFixtures } from './StatusFixtures';
import { CaptureFixtures } from './CaptureFixtures';
import { lazy, Suspense } from 'react';

// The Settings sections and prompts bring much of the app with them: loaded after the kit's own.
const ExtrasFixtures = lazy(() => import('./ExtrasFixtures').then((m) => ({ default: m.ExtrasFixtures })));

export default function KitGallery() {
  return (
    <div data-testid="kit-gallery">
      <ControlsFixtures />
      <LayersFixtures />
      <DialogsFixtures />
      <StatusFixtures />
      <CaptureFixtures />
      <Suspense fallback={null}><ExtrasFixtures /></Suspense>
    </div>
  );
}
