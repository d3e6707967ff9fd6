// PKCE parameters (RFC 7636, method S256) in base64url without padding.

export interface PkceParams {
  verifier: string;
  challenge: string;
  state: string;
}

export function base64url(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** base64url of the SHA-256 digest of the verifier's UTF-8 bytes. */
export async function challengeFor(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

export type RandomBytes = (n: number) => Uint8Array;

export const cryptoRandom: RandomBytes = (n) => crypto.getRandomValues(new Uint8Array(n));

/** A 43-character verifier (32 random bytes), its challenge and a 22-character state (16 bytes). */
export async function createPkce(random: RandomBytes = cryptoRandom): Promise<PkceParams> {
  const verifier = base64url(random(32));
  const state = base64url(random(16));
  return { verifier, challenge: await challengeFor(verifier), state };
}
