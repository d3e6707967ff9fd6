// The Library's header: its title, "Save Current" (an icon on narrow windows) and the "More"
// menu, which adds a recorded transfer from a WAV or opens the Recycle Bin.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { ActionIcon, Button, Group, Title } from '@mantine/core';
import { ActionMenu, HoverTooltip, type ActionItem, type SizeClass } from '@kestrine/ui';
import { Save } from 'lucide-react';

const TOUCH_TIP_MS = 1500;

/** "Save Current" as an icon on narrow headers; a touch shows its name for a moment. */
function SaveCurrentIcon({ onClick }: { onClick: () => void }) {
  const [tip, setTip] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return (
    <HoverTooltip label="Save Current" opened={tip} withinPortal>
      <ActionIcon
        size="lg" variant="filled" aria-label="Save Current"
        onPointerDown={(e) => {
          if (e.pointerType !== 'touch') return;
          if (timer.current) clearTimeout(timer.current);
          setTip(true);
          timer.current = setTimeout(() => setTip(false), TOUCH_TIP_MS);
        }}
        onClick={onClick}
      >
        <Save size={18} aria-hidden />
      </ActionIcon>
    </HoverTooltip>
  );
}

export interface LibraryHeaderProps {
  sizeClass: SizeClass;
  onSaveCurrent: () => void;
  onAddWav: (file: File) => void;
}

export function LibraryHeader({ sizeClass, onSaveCurrent, onAddWav }: LibraryHeaderProps) {
  const navigate = useNavigate();
  const fileInput = useRef<HTMLInputElement>(null);
  const moreItems: ActionItem[] = [
    {
      id: 'add-wav', label: 'Add PO-32 WAV to Library…',
      description: 'Adds a transfer or backup recording to the Library as a new item.',
      onClick: () => fileInput.current?.click(),
    },
    { id: 'recycle-bin', label: 'Recycle Bin', onClick: () => navigate('/recycle-bin') },
  ];
  return (
    <>
      <Group justify="space-between" data-tour="library">
        <Title order={2}>Library</Title>
        <Group gap="xs">
          {sizeClass === 'compact' ? <SaveCurrentIcon onClick={onSaveCurrent} /> : (
            <Button aria-label="Save Current" onClick={onSaveCurrent}>{sizeClass === 'medium' ? 'Save' : 'Save Current'}</Button>
          )}
          <ActionMenu title="More Library actions" items={moreItems}>
            <Button variant="default" aria-label="More Library actions">More</Button>
          </ActionMenu>
        </Group>
      </Group>
      <input
        ref={fileInput} type="file" accept="audio/*,.wav" hidden data-testid="library-wav-input"
        onChange={(e) => {
          const file = e.currentTarget.files?.[0];
          e.currentTarget.value = '';
          if (file) onAddWav(file);
        }}
      />
    </>
  );
}
