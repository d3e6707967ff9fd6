// Remembered folder paths: what counts as one when read, and the one form each is kept in.

const CONTROL = /[\u0000-\u001f\u007f]/;
const SEPARATOR = /[\\/]/;

/** The remembered path, or null when the stored value is not a usable one. */
export function readRememberedPath(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  if (trimmed.length === 0 || CONTROL.test(trimmed)) return null;
  return trimmed;
}

/** The form a chosen folder is stored in: roots keep one separator, other paths none. */
export function normaliseFolder(folder: string): string {
  const text = folder.trim();
  const drive = /^([A-Za-z]:)[\\/]+$/.exec(text);
  if (drive) return drive[1] + text[text.length - 1];
  if (/^[\\/]+$/.test(text)) return text[0];
  const share = /^([\\/]{2}[^\\/]+[\\/][^\\/]+)([\\/])[\\/]*$/.exec(text);
  if (share) return share[1] + share[2];
  return text.replace(/[\\/]+$/, '');
}

/** The folder of a file, in the stored form; null for a bare name. */
export function folderOfFile(file: string): string | null {
  const text = file.trim();
  let cut = -1;
  for (let i = text.length - 1; i >= 0; i--) {
    if (SEPARATOR.test(text[i])) {
      cut = i;
      break;
    }
  }
  if (cut < 0) return null;
  const before = text.slice(0, cut);
  if (cut === 0 || /^[A-Za-z]:$/.test(before)) return normaliseFolder(text.slice(0, cut + 1));
  return normaliseFolder(before);
}
