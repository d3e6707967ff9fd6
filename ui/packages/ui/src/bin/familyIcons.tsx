// One icon per item family, so every library list draws the same thing for a kind.
import {
  Archive, AudioLines, AudioWaveform, Boxes, CassetteTape, Disc3, Drum, FolderOpen, Grid3x3, Layers,
  Link, ListMusic, Mic, Package, SlidersHorizontal, type LucideIcon,
} from 'lucide-react';

export type ItemFamily =
  | 'sample' | 'recording' | 'mixdown' | 'sound' | 'preset' | 'pattern' | 'kit' | 'program'
  | 'project' | 'set' | 'tape' | 'backup' | 'sample-pack' | 'pack' | 'link';

export const familyIcons: Record<ItemFamily, LucideIcon> = {
  sample: AudioWaveform,
  recording: Mic,
  mixdown: Disc3,
  sound: AudioLines,
  preset: SlidersHorizontal,
  pattern: Grid3x3,
  kit: Drum,
  program: ListMusic,
  project: FolderOpen,
  set: Layers,
  tape: CassetteTape,
  backup: Archive,
  'sample-pack': Package,
  pack: Boxes,
  link: Link,
};

/** The family's icon; an unknown family draws as a sound. */
export function FamilyIcon({ family, size = 24 }: { family: string; size?: number }) {
  const Icon = familyIcons[family as ItemFamily] ?? familyIcons.sound;
  return <Icon size={size} aria-hidden="true" data-family={family} />;
}
