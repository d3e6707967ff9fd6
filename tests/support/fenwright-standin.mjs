// A stand-in for the maker's services in tests, on Node's built-ins only: one loopback
// port per role (network, download, site, usage, device), CORS for the served page
// (Retry-After exposed), a sign-in that accepts PKCE S256 only, and a control API
// (in-process, and over HTTP under /__control/ on every port) for answer modes, minted
// sign-in codes and the recorded requests.
import { createServer } from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { once } from 'node:events';

const ROLES = ['network', 'download', 'site', 'usage', 'device'];

const b64url = (buf) => Buffer.from(buf).toString('base64url');

export async function startStandIn() {
  const state = {
    requests: [],             // {role, method, path, query, headers, body}
    codes: new Map(),         // code -> {challenge, state, used}
    tokens: new Map(),        // token -> {expiresAt, revoked}
    items: [],                // catalogue entries
    files: new Map(),         // `${role}:${path}` -> {type, bytes}
    modes: new Map(),         // `${role} ${method} ${path}` -> {status, body, headers, delayMs, hang}
    published: [],
    update: null,             // the download service's answer
    handle: 'kit_maker',
    taxonomy: { licences: [{ id: 'cc0', name: 'CC0' }, { id: 'cc-by', name: 'CC BY' }], genres: [{ id: 'house', name: 'House' }] },
    heldPublish: false,
  };
  const servers = {};
  const origins = {};

  function mint(challenge, signInState) {
    const code = b64url(randomBytes(24));
    state.codes.set(code, { challenge, state: signInState, used: false });
    return code;
  }

  function issueToken(days = 90) {
    const token = b64url(randomBytes(32));
    const expiresAt = new Date(Date.now() + days * 86_400_000).toISOString();
    state.tokens.set(token, { expiresAt, revoked: false });
    return { token, expiresAt };
  }

  const bearer = (req) => {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    const t = m && state.tokens.get(m[1]);
    return t && !t.revoked ? m[1] : null;
  };

  function send(res, status, body, headers = {}) {
    const isBytes = Buffer.isBuffer(body) || body instanceof Uint8Array;
    const text = isBytes ? body : typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': isBytes ? 'application/octet-stream' : typeof body === 'string' ? 'text/html' : 'application/json', ...headers });
    res.end(text);
  }

  async function handleNetwork(req, res, path, query, body) {
    if (req.method === 'GET' && path === '/app-auth') {
      // The browser sign-in page: shows the connection code for pasting.
      const code = mint(query.get('challenge'), query.get('state'));
      return send(res, 200, `<p id="connection-code">${code}.${query.get('state')}</p>`);
    }
    if (req.method === 'POST' && path === '/api/v1/auth/app/token') {
      let json = {};
      try { json = JSON.parse(body.toString('utf8')); } catch { /* refused below */ }
      const entry = state.codes.get(json.code);
      // S256 only: the verifier must hash to the challenge given with the sign-in.
      const ok = entry && !entry.used && typeof json.codeVerifier === 'string'
        && createHash('sha256').update(json.codeVerifier).digest('base64url') === entry.challenge;
      if (entry) entry.used = true;
      if (!ok) return send(res, 400, { error: 'invalid_grant', message: 'The code or verifier is wrong.' });
      return send(res, 200, issueToken());
    }
    if (req.method === 'POST' && path === '/api/v1/auth/app/refresh') {
      const t = bearer(req);
      if (!t) return send(res, 401, { error: 'unauthorized' });
      state.tokens.get(t).revoked = true;
      return send(res, 200, issueToken());
    }
    if (req.method === 'POST' && path === '/api/v1/auth/app/revoke') {
      const t = bearer(req);
      if (t) state.tokens.get(t).revoked = true;
      return send(res, 204, '');
    }
    if (req.method === 'GET' && path === '/api/v1/me') {
      return bearer(req) ? send(res, 200, { handle: state.handle }) : send(res, 401, { error: 'unauthorized' });
    }
    if (req.method === 'GET' && path === '/api/v1/items') return send(res, 200, { results: state.items });
    if (req.method === 'GET' && path === '/api/v1/search') {
      const q = (query.get('q') ?? '').toLowerCase();
      return send(res, 200, { results: state.items.filter((i) => i.title.toLowerCase().includes(q)) });
    }
    if (req.method === 'GET' && path === '/api/v1/taxonomy') return send(res, 200, state.taxonomy);
    const file = /^\/api\/v1\/items\/([^/]+)\/(download|preview)$/.exec(path);
    if (req.method === 'GET' && file) {
      const f = state.files.get(`network:${decodeURIComponent(file[1])}/${file[2]}`);
      return f ? send(res, 200, f.bytes, { 'Content-Type': f.type }) : send(res, 404, { error: 'not_found' });
    }
    if (req.method === 'POST' && path === '/api/v1/items') {
      if (!bearer(req)) return send(res, 401, { error: 'unauthorized', message: 'Sign in required.' });
      const meta = JSON.parse(decodeURIComponent(req.headers['x-fw-meta'] ?? '%7B%7D'));
      state.published.push({ filename: req.headers['x-fw-filename'], contentType: req.headers['x-fw-content-type'], meta, bytes: body });
      const slug = String(meta.title ?? 'kit').toLowerCase().replace(/[^a-z0-9]+/g, '-');
      return send(res, 201, state.heldPublish ? { slug, held: true } : { slug });
    }
    return send(res, 404, { error: 'not_found' });
  }

  async function handleDownload(req, res, path) {
    if (req.method === 'GET' && path === '/api/updates/kestrine') {
      return state.update ? send(res, 200, state.update) : send(res, 503, { error: 'unavailable' });
    }
    const f = state.files.get(`download:${path}`);
    return f ? send(res, 200, f.bytes, { 'Content-Type': f.type }) : send(res, 404, { error: 'not_found' });
  }

  async function handleSite(req, res, path) {
    if (req.method === 'POST' && path === '/api/licensing/signup') return send(res, 200, { ok: true, confirm: 'email' });
    return send(res, 404, { error: 'not_found' });
  }

  function control(req, res, path, body) {
    // GET /__control/requests, POST /__control/mode {role, method, path, status, body, headers, hang},
    // POST /__control/mint {challenge, state}
    if (path === '/__control/requests') return send(res, 200, state.requests);
    const json = body.length ? JSON.parse(body.toString('utf8')) : {};
    if (path === '/__control/mode') {
      api.setMode(json.role, json.method, json.path, json);
      return send(res, 200, { ok: true });
    }
    if (path === '/__control/mint') return send(res, 200, { code: mint(json.challenge, json.state) });
    return send(res, 404, { error: 'not_found' });
  }

  function listener(role) {
    return async (req, res) => {
      const url = new URL(req.url, 'http://x');
      const chunks = [];
      for await (const c of req) chunks.push(c);
      const body = Buffer.concat(chunks);
      res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*');
      res.setHeader('Access-Control-Allow-Headers', req.headers['access-control-request-headers'] ?? '*');
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
      res.setHeader('Access-Control-Expose-Headers', 'Retry-After');
      if (req.method === 'OPTIONS') return send(res, 204, '');
      if (url.pathname.startsWith('/__control/')) return control(req, res, url.pathname, body);
      state.requests.push({ role, method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
      const mode = state.modes.get(`${role} ${req.method} ${url.pathname}`);
      if (mode) {
        if (mode.hang) return;  // never answers
        if (mode.delayMs) await new Promise((r) => setTimeout(r, mode.delayMs));
        if (mode.status) return send(res, mode.status, mode.body ?? {}, mode.headers ?? {});
      }
      if (role === 'network') return handleNetwork(req, res, url.pathname, url.searchParams, body);
      if (role === 'download') return handleDownload(req, res, url.pathname);
      if (role === 'site') return handleSite(req, res, url.pathname);
      return send(res, 204, '');
    };
  }

  for (const role of ROLES) {
    const server = createServer(listener(role));
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    servers[role] = server;
    origins[role] = `http://127.0.0.1:${server.address().port}`;
  }

  const api = {
    origins,
    state,
    requests: (role) => state.requests.filter((r) => !role || r.role === role),
    mint,
    issueToken,
    /** Answers `method path` on `role` with {status, body, headers} or {hang: true}; null clears it. */
    setMode(role, method, path, mode) {
      const key = `${role} ${method} ${path}`;
      if (mode) state.modes.set(key, mode);
      else state.modes.delete(key);
    },
    addFile(role, path, bytes, type = 'application/octet-stream') {
      state.files.set(`${role}:${path}`, { bytes: Buffer.from(bytes), type });
    },
    async stop() {
      for (const s of Object.values(servers)) {
        s.closeAllConnections?.();
        s.close();
      }
    },
  };
  return api;
}
