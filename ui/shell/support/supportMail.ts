// The pre-addressed support e-mail.

/** "mailto:" + address, then the subject and an optional body, each percent-encoded; CR LF line breaks. */
export function supportMailto(address: string, subject?: string, body?: string): string {
  const params: string[] = [];
  if (subject) params.push(`subject=${encodeURIComponent(subject)}`);
  if (body) params.push(`body=${encodeURIComponent(body.replace(/\r\n|\r|\n/g, '\r\n'))}`);
  return params.length > 0 ? `mailto:${address}?${params.join('&')}` : `mailto:${address}`;
}
