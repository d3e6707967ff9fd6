import { describe, expect, it } from 'vitest';
import { supportMailto } from './supportMail';

describe('the support e-mail link', () => {
  it.each<[string, string | undefined, string | undefined, string]>([
    ['subject only', 'Kestrine 1.4.2 support', undefined, 'mailto:help@x.test?subject=Kestrine%201.4.2%20support'],
    ['bare LF becomes CR LF', 'S', 'a\nb', 'mailto:help@x.test?subject=S&body=a%0D%0Ab'],
    ['bare CR becomes CR LF', 'S', 'a\rb', 'mailto:help@x.test?subject=S&body=a%0D%0Ab'],
    ['CR LF stays one break', 'S', 'a\r\nb', 'mailto:help@x.test?subject=S&body=a%0D%0Ab'],
    ['reserved characters are encoded', 'Q&A?', 'x=1 & y', 'mailto:help@x.test?subject=Q%26A%3F&body=x%3D1%20%26%20y'],
    ['no parameters: the bare address', undefined, undefined, 'mailto:help@x.test'],
  ])('%s', (_n, subject, body, expected) => {
    expect(supportMailto('help@x.test', subject, body)).toBe(expected);
  });
});
