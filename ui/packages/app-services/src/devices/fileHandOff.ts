// One file handed from one device page to another (a PO-32 recording opened on the PO-33
// page, or the other way round); taking it clears it.
import type { UsableFamily } from './deviceChoice';

let pending: { file: File; family: UsableFamily } | null = null;

export function handOffFile(file: File, family: UsableFamily): void {
  pending = { file, family };
}

/** The handed file when it was meant for this family; cleared once taken. */
export function takeHandedOffFile(family: UsableFamily): File | null {
  if (!pending || pending.family !== family) return null;
  const { file } = pending;
  pending = null;
  return file;
}
