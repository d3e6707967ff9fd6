export { LibraryError, LIBRARY_ERROR_CODES, toLibraryError, isLibraryError } from './errors';
export type { LibraryErrorCode } from './errors';
export { LibraryKind, libraryKinds, libraryKindById } from './kinds';
export { memberPathProblem, invalidMemberPaths } from './memberPaths';
export {
  openNativeLibrary, openLibrary, resetOpenLibrary, NEEDS_APP_TEXT,
  uploadLimit, pieceSize, pieceConcurrency,
} from './client';
export type { LibraryClient, LibraryClientOptions, InvokeFn } from './client';
export { transferLimiter, bytesToBase64, base64ToBytes } from './transfer';
export type * from './types';
export * from './recycle';
export * from './appItems';
export * from './legacyImport';
