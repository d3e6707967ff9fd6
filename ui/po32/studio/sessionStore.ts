// The Studio's store "session" in the page's database "kestrine".
import { dbGetOrAhead, dbPut, dbReadAhead, openKestrineDb } from '@kestrine/app-services';
import { SESSION_KEY, type SessionStore } from './session';

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
  });
}

export const sessionStore: SessionStore = {
  get: (key) => dbGetOrAhead('session', key),
  put: (key, value) => dbPut('session', key, value),
  async entries(prefix) {
    const db = await openKestrineDb();
    const range = IDBKeyRange.bound(prefix, `${prefix}\uffff`);
    const store = db.transaction('session', 'readonly').objectStore('session');
    const [keys, values] = await Promise.all([request(store.getAllKeys(range)), request(store.getAll(range))]);
    return keys.map((key, i) => [String(key), values[i]] as [string, unknown]);
  },
};

/** Starts the session's start-up read while the Studio's code is still on its way. */
export function readSessionAhead(): void {
  dbReadAhead('session', SESSION_KEY);
}
