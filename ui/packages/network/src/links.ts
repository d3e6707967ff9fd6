// Deep links of the application's scheme and the connection codes the sign-in page shows.

export type DeepLink =
  | { kind: 'auth'; code: string; state: string }
  | { kind: 'item'; slug: string }
  | { kind: 'import'; id: string }
  | { kind: 'unknown'; raw: string };

const TOKEN = /^[A-Za-z0-9_-]{1,128}$/;

/** Codes and states: 1 to 128 of A-Z, a-z, 0-9, "_" and "-". */
export function connectionTokenRule(text: string): boolean {
  return TOKEN.test(text);
}

export function parseDeepLink(url: string, scheme: string): DeepLink {
  const unknown: DeepLink = { kind: 'unknown', raw: url };
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return unknown;
  }
  if (parsed.protocol.toLowerCase() !== `${scheme.toLowerCase()}:`) return unknown;
  const host = parsed.host.toLowerCase();
  if (host === 'auth') {
    const code = parsed.searchParams.get('code') ?? '';
    const state = parsed.searchParams.get('state') ?? '';
    return connectionTokenRule(code) && connectionTokenRule(state) ? { kind: 'auth', code, state } : unknown;
  }
  const rawSubject = parsed.pathname.replace(/^\//, '').split('/')[0] ?? '';
  let subject: string;
  try {
    subject = decodeURIComponent(rawSubject);
  } catch {
    return unknown;
  }
  if (subject.length === 0) return unknown;
  if (host === 'item') return { kind: 'item', slug: subject };
  if (host === 'import') return { kind: 'import', id: subject };
  return unknown;
}

/** A pasted connection code ("code.state") or sign-in link; null when it is neither. */
export function parseConnectionCode(text: string, scheme: string): { code: string; state: string } | null {
  const trimmed = text.trim();
  if (trimmed.length === 0) return null;
  if (trimmed.toLowerCase().startsWith(`${scheme.toLowerCase()}:`)) {
    const link = parseDeepLink(trimmed, scheme);
    return link.kind === 'auth' ? { code: link.code, state: link.state } : null;
  }
  const dot = trimmed.indexOf('.');
  if (dot <= 0 || dot === trimmed.length - 1) return null;
  const code = trimmed.slice(0, dot);
  const state = trimmed.slice(dot + 1);
  return connectionTokenRule(code) && connectionTokenRule(state) ? { code, state } : null;
}
