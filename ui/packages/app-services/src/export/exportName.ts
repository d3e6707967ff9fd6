// Export file names: one plain segment, and a free name beside files already there.

export class ExportNameError extends Error {
  constructor(name: string) {
    super(`"${name}" can't be used as a file name: it must be one plain name, without "/", "\\" or control characters, and not "." or "..".`);
    this.name = 'ExportNameError';
  }
}

/** Refuses anything that would leave the folder or is not a name at all. */
export function checkExportName(name: string): void {
  if (name.length === 0 || name === '.' || name === '..' || /[\\/\u0000-\u001f\u007f]/.test(name)) throw new ExportNameError(name);
}

/** The n-th candidate: the name itself, then "stem (2).ext", "stem (3).ext", … */
export function candidateName(name: string, n: number): string {
  if (n <= 1) return name;
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return `${name} (${n})`;
  return `${name.slice(0, dot)} (${n})${name.slice(dot)}`;
}

/** The write that failed because a file of that name is there already. */
export function isAlreadyThere(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return /\(os error 17\)/.test(text);
}
