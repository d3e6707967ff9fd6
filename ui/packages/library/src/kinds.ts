// The app's item kinds, registered with the library each time it is opened.

export interface LibraryKind {
  id: string;
  label: string;
  family: 'kit' | 'sound' | 'pattern' | 'backup' | 'sample';
  po33?: true;
}

export const LibraryKind = {
  po32Kit: { id: 'po32.kit', label: 'Kit', family: 'kit' },
  po32Sound: { id: 'po32.sound', label: 'Sound', family: 'sound' },
  po32Pattern: { id: 'po32.pattern', label: 'Pattern', family: 'pattern' },
  po32Backup: { id: 'po32.backup', label: 'Backup', family: 'backup' },
  po33Backup: { id: 'po33.backup', label: 'PO-33 Backup', family: 'backup', po33: true },
  po33Sound: { id: 'po33.sound', label: 'PO-33 Sound', family: 'sample', po33: true },
} as const satisfies Record<string, LibraryKind>;

/** The table in its fixed order. */
export const libraryKinds: readonly LibraryKind[] = Object.values(LibraryKind);

export function libraryKindById(id: string): LibraryKind | undefined {
  return libraryKinds.find((k) => k.id === id);
}
