// Bringing records that older builds only marked as deleted into the bin, once each.
import type { LibraryClient } from './client';
import type { AppItemRequest, LegacyImportResult } from './types';

export interface LegacyEntry {
  legacyKey: string;
  kind: string;
  name: string;
  deletedAt: number;
  members: AppItemRequest['members'];
  metadata: unknown;
  type: 'app-item';
  origin: { appStore: string; recordId: string };
  expiresAt?: number;
}

export interface LegacyItem {
  entry: LegacyEntry | 'expired';
  remove(): Promise<void> | void;
}

export interface LegacyImportCounts {
  imported: number;
  alreadyImported: number;
  expired: number;
  failed: LegacyImportResult[];
}

export const LEGACY_BATCH = 20;

/** A legacy entry for a soft-deleted record, or "expired" when its deletion time is no number. */
export function buildLegacyEntry(
  record: { id: string; name: string; deletedAt?: unknown },
  member: AppItemRequest['members'][number],
  options: { store: string; kind: string; metadata?: unknown; expiresAt?: number },
): LegacyEntry | 'expired' {
  const deletedAt = record.deletedAt;
  if (typeof deletedAt !== 'number' || !Number.isFinite(deletedAt)) return 'expired';
  const entry: LegacyEntry = {
    legacyKey: `${options.store}/${record.id}`,
    kind: options.kind,
    name: record.name,
    deletedAt,
    members: [member],
    metadata: options.metadata ?? null,
    type: 'app-item',
    origin: { appStore: options.store, recordId: record.id },
  };
  if (typeof options.expiresAt === 'number' && Number.isFinite(options.expiresAt)) entry.expiresAt = options.expiresAt;
  return entry;
}

/** Sends the entries in batches; each imported or already-imported entry's local record goes. */
export async function importLegacyDeleted(
  client: Pick<LibraryClient, 'recycleImportLegacy'>, items: readonly LegacyItem[], batch = LEGACY_BATCH,
): Promise<LegacyImportCounts> {
  const counts: LegacyImportCounts = { imported: 0, alreadyImported: 0, expired: 0, failed: [] };
  const sending: Array<{ entry: LegacyEntry; remove: LegacyItem['remove'] }> = [];
  for (const item of items) {
    if (item.entry === 'expired') {
      await item.remove();
      counts.expired++;
    } else sending.push({ entry: item.entry, remove: item.remove });
  }
  for (let at = 0; at < sending.length; at += batch) {
    const part = sending.slice(at, at + batch);
    const results = await client.recycleImportLegacy(part.map((p) => p.entry));
    for (let i = 0; i < results.length; i++) {
      const result = results[i];
      const item = part[i];
      if (!item || item.entry.legacyKey !== result.legacyKey) {
        throw new Error(`legacy import results are out of order at ${String(result.legacyKey)}`);
      }
      if (result.outcome === 'failed') {
        counts.failed.push(result);
        continue;
      }
      await item.remove();
      if (result.outcome === 'imported') counts.imported++;
      else counts.alreadyImported++;
    }
  }
  return counts;
}
