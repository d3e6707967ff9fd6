// One error class for every failure of the library client, with a known code.
import { InvokeError } from '@kestrine/native';

/** The library's own codes in their native order, then the client's "unknown". */
export const LIBRARY_ERROR_CODES = [
  'not-found', 'unknown-kind', 'invalid-name', 'invalid-path', 'name-taken', 'slot-occupied',
  'relocation-refused', 'invalid-transition', 'recovery-not-verified', 'recovery-invalid',
  'hash-mismatch', 'corrupt', 'locked', 'library-locked', 'dialog-missing', 'busy', 'share-failed',
  'out-of-scope', 'restore-refused', 'held', 'invalid', 'too-large', 'io', 'json', 'fault', 'unknown',
] as const;

export type LibraryErrorCode = (typeof LIBRARY_ERROR_CODES)[number];

const knownCodes: ReadonlySet<string> = new Set(LIBRARY_ERROR_CODES);

export class LibraryError extends Error {
  readonly code: LibraryErrorCode;

  constructor(code: LibraryErrorCode, message: string) {
    super(message);
    this.name = 'LibraryError';
    this.code = code;
  }

  toJSON(): { code: LibraryErrorCode; message: string } {
    return { code: this.code, message: this.message };
  }
}

function fromCodeObject(o: { code?: unknown; message?: unknown }): LibraryError {
  const code = typeof o.code === 'string' && knownCodes.has(o.code) ? (o.code as LibraryErrorCode) : 'unknown';
  const message = typeof o.message === 'string' ? o.message : String(o.code);
  return new LibraryError(code, message);
}

/** Turns anything thrown by the shell or the plugin into a `LibraryError`. */
export function toLibraryError(thrown: unknown): LibraryError {
  if (thrown instanceof LibraryError) return thrown;
  // The transport wraps the command's own error value; the value is what the plugin said.
  if (thrown instanceof InvokeError) {
    const value = thrown.value;
    if (thrown.kind === 'command' && value && typeof value === 'object' && 'code' in value) {
      return fromCodeObject(value as { code?: unknown; message?: unknown });
    }
    if (thrown.kind === 'command' && typeof value === 'string') return new LibraryError('unknown', value);
    return new LibraryError('unknown', thrown.message);
  }
  if (thrown && typeof thrown === 'object' && 'code' in thrown) {
    return fromCodeObject(thrown as { code?: unknown; message?: unknown });
  }
  if (typeof thrown === 'string') return new LibraryError('unknown', thrown);
  if (thrown instanceof Error) return new LibraryError('unknown', thrown.message);
  return new LibraryError('unknown', String(thrown));
}

export function isLibraryError(value: unknown, code?: LibraryErrorCode): value is LibraryError {
  return value instanceof LibraryError && (code === undefined || value.code === code);
}
