// Gallery fixtures of sheets and layers (test builds only).
import { useEffect, useState } from 'react';
import { Button, Modal, TextInput } from '@mantine/core';
import { LayerProvider, LayerZ, Sheet, registerModal, useEscapeLayer } from '@kestrine/ui';

function GalleryLayer({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const [nested, setNested] = useState(false);
  useEscapeLayer(opened, onClose);
  useEffect(() => (opened ? registerModal() : undefined), [opened]);
  return (
    <Modal
      opened={opened}
      onClose={onClose}
      title="Gallery Layer"
      zIndex={LayerZ.confirm}
      closeOnEscape={false}
      attributes={{ content: { 'data-fnw-back-layer': '' } }}
    >
      <LayerProvider zIndex={LayerZ.confirm}>
        <Button onClick={() => setNested(true)}>Open Nested Sheet</Button>
        <Sheet modal presentation="bottom" title="Nested Sheet" open={nested} onOpenChange={setNested}>
          <p>Nested content</p>
        </Sheet>
      </LayerProvider>
    </Modal>
  );
}

export function LayersFixtures() {
  const [sheet, setSheet] = useState(false);
  const [layer, setLayer] = useState(false);
  return (
    <div data-testid="kit-sheet" style={{ display: 'flex', gap: 12, padding: 16 }}>
      <Button onClick={() => setSheet(true)}>Open Sheet</Button>
      <Button onClick={() => setLayer(true)}>Open Layer</Button>
      <Sheet modal presentation="bottom" title="Gallery Sheet" open={sheet} onOpenChange={setSheet}>
        <TextInput label="Sheet Note" />
      </Sheet>
      <GalleryLayer opened={layer} onClose={() => setLayer(false)} />
    </div>
  );
}
