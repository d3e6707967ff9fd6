// The client of the maker's network service: request URLs, the bearer token, raw uploads
// and one error type for every unsuccessful reply.
import { errorFromResponse, FenwrightError } from './errors';

export interface NetworkConfig {
  appId: string;
  scheme: string;
  baseUrl: string;
}

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export interface NetworkItem {
  id: string;
  slug: string;
  title: string;
  description: string;
  attribution_name: string;
  type_name: string;
  device_name: string;
  download_count: number;
  has_preview: number;
  [field: string]: unknown;
}

export interface Taxonomy {
  licences: { id: string; name: string }[];
  genres: { id: string; name: string }[];
}

export interface PublishUpload {
  bytes: Uint8Array;
  filename: string;
  contentType: string;
  meta: Record<string, unknown>;
}

export interface BrowseFilters {
  device?: string;
  type?: string;
  genre?: string;
  tag?: string;
  nature?: string;
  creator?: string;
  sort?: string;
  limit?: number;
}

const FILTER_KEYS = ['device', 'type', 'genre', 'tag', 'nature', 'creator', 'sort', 'limit'] as const;

export interface NetworkClientOptions {
  config: Pick<NetworkConfig, 'baseUrl' | 'scheme'>;
  fetchImpl?: FetchLike;
  getToken?: () => string | null | undefined;
}

const seg = (value: string) => encodeURIComponent(value);

export function createNetworkClient({ config, fetchImpl, getToken = () => null }: NetworkClientOptions) {
  const origin = config.baseUrl.replace(/\/+$/, '');
  const base = `${origin}/api/v1`;
  const doFetch: FetchLike = fetchImpl ?? ((input, init) => fetch(input, init));

  function requireToken(): string {
    const token = getToken();
    if (!token) throw new FenwrightError(401, 'unauthorized', 'Sign in required.');
    return token;
  }

  async function get<T>(path: string, tokenRequired = false): Promise<T> {
    const token = tokenRequired ? requireToken() : getToken();
    const headers: Record<string, string> = { accept: 'application/json' };
    if (token) headers.authorization = `Bearer ${token}`;
    const response = await doFetch(base + path, { method: 'GET', headers });
    if (!response.ok) throw await errorFromResponse(response);
    return (await response.json()) as T;
  }

  async function upload(path: string, u: PublishUpload): Promise<Record<string, unknown>> {
    const token = requireToken();
    const headers: [string, string][] = [
      ['authorization', `Bearer ${token}`],
      ['content-type', 'application/octet-stream'],
      ['x-fw-filename', u.filename],
      ['x-fw-content-type', u.contentType],
      ['x-fw-meta', encodeURIComponent(JSON.stringify(u.meta))],
    ];
    const response = await doFetch(base + path, { method: 'POST', headers, body: u.bytes as Uint8Array<ArrayBuffer> });
    if (!response.ok) throw await errorFromResponse(response);
    const body: unknown = await response.json().catch(() => null);
    return body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  }

  return {
    base,
    origin,
    version: () => get<unknown>('/version'),
    devices: async () => (await get<{ families: unknown }>('/devices')).families,
    browse: async (filters: BrowseFilters = {}) => {
      const query = new URLSearchParams();
      for (const key of FILTER_KEYS) {
        const value = filters[key];
        if (value === undefined || value === '' || value === 0) continue;
        query.set(key, String(value));
      }
      const q = query.toString();
      return (await get<{ results: NetworkItem[] }>(`/items${q ? `?${q}` : ''}`)).results;
    },
    search: async (text: string) => (await get<{ results: NetworkItem[] }>(`/search?q=${encodeURIComponent(text)}`)).results,
    item: (id: string) => get<unknown>(`/items/${seg(id)}`),
    me: () => get<Record<string, unknown>>('/me', true),
    taxonomy: () => get<Taxonomy>('/taxonomy'),
    publish: async (u: PublishUpload) => {
      const body = await upload('/items', u);
      if (typeof body.slug !== 'string' || body.slug.length === 0) {
        throw new FenwrightError(200, 'bad_response', 'Publish succeeded but returned no slug.');
      }
      return { slug: body.slug, held: body.held === true };
    },
    publishProject: async (u: PublishUpload) => {
      const body = await upload('/projects', { ...u, contentType: 'application/zip' });
      if (typeof body.id !== 'string' || typeof body.slug !== 'string' || body.slug.length === 0) {
        throw new FenwrightError(200, 'bad_response', 'Project publish succeeded but returned no id or slug.');
      }
      return { id: body.id, slug: body.slug };
    },
    downloadUrl: (id: string) => `${base}/items/${seg(id)}/download`,
    previewUrl: (id: string) => `${base}/items/${seg(id)}/preview`,
    coverUrl: (id: string) => `${base}/items/${seg(id)}/cover`,
    webUrl: (slug: string) => `${origin}/i/${seg(slug)}`,
    projectWebUrl: (slug: string) => `${origin}/projects/${slug}`,
    deepLink: (id: string) => `${config.scheme}://item/${id}`,
  };
}

export type NetworkClient = ReturnType<typeof createNetworkClient>;
