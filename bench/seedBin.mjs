// Bin records (and, when asked, the settled journal entries that put them there) written
// straight into a test profile's library folder, as the library keeps them.
import { randomBytes, randomUUID } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const DAY = 86_400_000;
const KINDS = ['po32.kit', 'po32.sound', 'po32.pattern', 'po32.backup'];

/**
 * Bin records written straight into the library folder before the first start; with
 * `journal`, each also gets the committed journal entry of the move that binned it.
 */
export function seedRecycleBin(profile, n, { journal = false } = {}) {
  const library = join(profile.env.XDG_DATA_HOME, 'com.fenwright.kestrine', 'library');
  const recycle = join(library, 'recycle');
  mkdirSync(recycle, { recursive: true });
  if (journal) mkdirSync(join(library, 'journal'), { recursive: true });
  const now = Date.now();
  for (let i = 0; i < n; i++) {
    const id = randomUUID();
    const deletedAt = now - (i % 29) * DAY - i;
    writeFileSync(join(recycle, `${id}.json`), JSON.stringify({
      schemaVersion: 1, id, kind: KINDS[i % KINDS.length], name: `Bench item ${i}`, deletedAt, expiresAt: deletedAt + 30 * DAY,
      pinned: i % 50 === 0, useGeneration: 0, type: 'app-item',
      item: {
        origin: { appStore: 'po32-library', recordId: `r${i}` },
        members: [{ path: 'record.json', hash: `sha256:${randomBytes(32).toString('hex')}`, bytes: 100 + i, role: 'record' }],
        metadata: { type: 'kit' }, completeness: 'complete',
      },
    }, null, 2));
    if (journal) {
      // Settled a minute ago, well inside the journal's retention.
      const opId = randomUUID();
      const at = now - 60_000 - i;
      writeFileSync(join(library, 'journal', `${opId}.json`), JSON.stringify({
        schemaVersion: 1, id: opId, kind: 'bin-app-item', state: 'committed', destructive: false, entryId: id,
        objects: [], detail: {}, history: [{ state: 'planned', at }, { state: 'committed', at }], createdAt: at, updatedAt: at,
      }, null, 2));
    }
  }
}

