// Record shapes as the library plugin replies with them.

export interface Member {
  path: string;
  hash: string;
  bytes: number;
  role: string;
}

export interface Provenance {
  method: string;
  at: number;
  appId: string;
  appVersion: string;
  deviceInstanceId?: string;
  sourceLocator?: string;
}

export type Completeness = 'complete' | 'partial' | 'unknown';

export interface AssetManifest {
  schemaVersion: number;
  id: string;
  kind: string;
  name: string;
  members: Member[];
  metadata: unknown;
  tags: string[];
  completeness: Completeness;
  provenance: Provenance;
  createdAt: number;
  updatedAt: number;
}

export interface AssetOutcome {
  asset: AssetManifest;
  renamedFrom?: string;
}

export interface RestoreTarget {
  locator?: string;
  slot?: string;
}

export interface DeviceCapture {
  deviceInstanceId: string;
  restoreTarget: RestoreTarget;
  members: Member[];
  metadata: unknown;
  completeness: Completeness;
}

export interface AppOrigin {
  appStore: string;
  recordId: string;
}

export interface AppItem {
  origin: AppOrigin;
  members: Member[];
  metadata: unknown;
  completeness: Completeness;
}

interface RecycleEntryBase {
  schemaVersion: number;
  id: string;
  kind: string;
  name: string;
  deletedAt: number;
  expiresAt: number;
  importExpiresAt?: number;
  pinned: boolean;
  useGeneration: number;
  legacyKey?: string;
  /** Only on the reply of a put or a delete: the token that undoes it for a short while. */
  undoToken?: string;
}

export type RecycleEntry =
  | (RecycleEntryBase & { type: 'library'; asset: AssetManifest })
  | (RecycleEntryBase & { type: 'device-capture'; capture: DeviceCapture })
  | (RecycleEntryBase & { type: 'app-item'; item: AppItem });

export type OpState = 'planned' | 'recovery-verified' | 'writing' | 'verifying' | 'committed' | 'interrupted' | 'recovery-required';

export interface Op {
  schemaVersion: number;
  id: string;
  kind: string;
  state: OpState;
  destructive: boolean;
  assetId: string | null;
  entryId: string | null;
  entryGeneration: number | null;
  recoveryEntryId: string | null;
  deviceInstanceId: string | null;
  target: unknown;
  objects: string[];
  moves: Array<{ index: number; from: string; hash: string; bytes: number }>;
  detail: unknown;
  error: string | null;
  history: Array<{ state: OpState; at: number }>;
  createdAt: number;
  updatedAt: number;
}

export interface StagedObject {
  id: string;
  hash: string;
  bytes: number;
}

export interface BinDeleteReport {
  deleted: string[];
  /** Entries left in the bin because an unsettled operation still needs them. */
  held?: string[];
  objectsRemoved: number;
  bytesFreed: number;
  [key: string]: unknown;
}

export interface PurgeReport {
  purged: string[];
  [key: string]: unknown;
}

export interface LegacyImportResult {
  outcome: string;
  [key: string]: unknown;
}

export interface KindRegistration {
  id: string;
  label: string;
  relocation?: string;
  maxNameBytes?: number | null;
  caseInsensitiveNames?: boolean;
  appItemsToLibrary?: boolean;
}

export type NameClash = 'refuse' | 'kind-rule';

export interface MemberSource {
  file?: string;
  staged?: string;
  move?: string;
}

export interface AppItemRequest {
  kind: string;
  name: string;
  origin: AppOrigin;
  members: Array<{ path: string; role: string; source: MemberSource }>;
  metadata?: unknown;
  completeness?: Completeness;
}

export type LibraryEvent =
  | { type: 'assets-changed'; assetIds: string[] }
  | { type: 'recycle-changed' }
  | { type: 'journal-changed'; opIds: string[] }
  | { type: 'devices-changed' };
