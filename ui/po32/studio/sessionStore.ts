// The Studio's store "session" in the page's database "kestrine".
import { dbGet, dbPut, openKestrineDb } from '@kestrine/app-services';
import type { SessionStore } from './session';

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
  });
}

export const sessionStore: SessionStore = {
  get: (key) => dbGet('session', key),
  put: (key, value) => dbPut('session', key, value),
  async entries(prefix) {
    const db = await openKestrineDb();
    const range = IDBKeyRange.bound(prefix, `${prefix}\uffff`);
    const store = db.transaction('session', 'readonly').objectStore('session');
    const [keys, values] = await Promise.all([request(store.getAllKeys(range)), request(store.getAll(range))]);
    return keys.map((key, i) => [String(key), values[i]] as [string, unknown]);
  },
};
