// Where the sign-in token is kept: inside the shell the native credential store; outside
// it only memory. Never web storage, never a file.
import { credentials, isDesktopShell } from '@kestrine/native';

export interface AppToken {
  token: string;
  expiresAt: string;
}

export interface TokenStore {
  load(): Promise<AppToken | null>;
  save(token: AppToken): Promise<void>;
  clear(): Promise<void>;
}

export interface CredentialBackend {
  load(key: string): Promise<string | null>;
  save(key: string, value: string): Promise<unknown>;
  clear(key: string): Promise<unknown>;
}

function readToken(text: string | null): AppToken | null {
  if (typeof text !== 'string') return null;
  const value: unknown = JSON.parse(text);
  if (!value || typeof value !== 'object') return null;
  const { token, expiresAt } = value as Record<string, unknown>;
  return typeof token === 'string' && typeof expiresAt === 'string' ? { token, expiresAt } : null;
}

export function tokenStore(
  { key = 'app_token', backend }: { key?: string; backend?: CredentialBackend | null } = {},
): TokenStore {
  let memory: AppToken | null = null;
  const native = (): CredentialBackend | null => (backend !== undefined ? backend : isDesktopShell() ? credentials : null);
  return {
    async load() {
      const b = native();
      if (!b) return memory;
      try {
        return readToken(await b.load(key));
      } catch {
        return null;
      }
    },
    async save(token) {
      memory = token;
      const b = native();
      if (!b) return;
      try {
        await b.save(key, JSON.stringify({ token: token.token, expiresAt: token.expiresAt }));
      } catch (error) {
        console.error('[fenwright] could not persist token:', error);
      }
    },
    async clear() {
      memory = null;
      const b = native();
      if (!b) return;
      try {
        await b.clear(key);
      } catch {
        // A stale entry is checked against the service at the next start.
      }
    },
  };
}
