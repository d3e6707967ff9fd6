import { describe, expect, it } from 'vitest';
import { base64url, challengeFor, createPkce } from './pkce';
import { parseConnectionCode, parseDeepLink } from './links';

describe('PKCE', () => {
  it('matches the RFC 7636 appendix B vector', async () => {
    const octets = [116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214,
      191, 240, 91, 88, 5, 88, 83, 132, 141, 121];
    const verifier = base64url(new Uint8Array(octets));
    expect(verifier).toBe('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk');
    expect(await challengeFor(verifier)).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });
  it('encodes without padding in the URL alphabet and sizes verifier and state', async () => {
    expect(base64url(new Uint8Array([0xfb, 0xff, 0xfe]))).toBe('-__-');
    const p = await createPkce((n) => new Uint8Array(n).fill(0xff));
    expect(p.verifier).toHaveLength(43);
    expect(p.state).toHaveLength(22);
    expect(p.challenge).toBe(await challengeFor(p.verifier));
    expect(p.verifier).toMatch(/^[A-Za-z0-9_-]+$/);
  });
});

const A128 = 'a'.repeat(128);
describe('connection codes', () => {
  it.each([
    ['abc.def', { code: 'abc', state: 'def' }],
    ['  abc.def \n', { code: 'abc', state: 'def' }],
    [`${A128}.s`, { code: A128, state: 's' }],
    [`${A128}a.s`, null],
    ['.abc', null],
    ['abc.', null],
    ['abc', null],
    ['a.b.c', null],
    ['', null],
    ['a b.c', null],
    ['KESTRINE://auth?code=C1&state=S1', { code: 'C1', state: 'S1' }],
    ['kestrine://auth?code=C1', null],
    ['kestrine://item/slug', null],
  ])('%j', (text, want) => {
    expect(parseConnectionCode(text, 'kestrine')).toEqual(want);
  });
});

describe('deep links', () => {
  it.each([
    ['kestrine://auth?code=C&state=S', { kind: 'auth', code: 'C', state: 'S' }],
    ['kestrine://auth?code=C&state=S%2F', { kind: 'unknown', raw: 'kestrine://auth?code=C&state=S%2F' }],
    ['kestrine://item/my%20kit/extra', { kind: 'item', slug: 'my kit' }],
    ['kestrine://import/abc', { kind: 'import', id: 'abc' }],
    ['kestrine://item/', { kind: 'unknown', raw: 'kestrine://item/' }],
    ['kestrine://item/%E0%A4%A', { kind: 'unknown', raw: 'kestrine://item/%E0%A4%A' }],
    ['other://auth?code=C&state=S', { kind: 'unknown', raw: 'other://auth?code=C&state=S' }],
    ['not a url', { kind: 'unknown', raw: 'not a url' }],
  ])('%s', (url, want) => {
    expect(parseDeepLink(url, 'kestrine')).toEqual(want);
  });
});
