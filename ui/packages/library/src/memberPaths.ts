// The library's member-path rule, checked again on every reply before the page trusts it.

/** The first problem of a member path, or undefined for a valid one. */
export function memberPathProblem(path: unknown): string | undefined {
  if (typeof path !== 'string' || path === '') return 'empty';
  if (path.startsWith('/') || path.includes('\\') || path.includes(':')) return 'must be relative with forward slashes';
  if (/[\u0000-\u001f\u007f-\u009f]/.test(path)) return 'control character';
  for (const segment of path.split('/')) {
    if (segment === '' || segment === '.' || segment === '..') return 'empty, `.` or `..` segment';
    if (segment.endsWith(' ') || segment.endsWith('.')) return 'a segment ends with a space or a full stop';
  }
  return undefined;
}

/** Every invalid member path in a reply, as "<position>.members[i].path=<path>". */
export function invalidMemberPaths(reply: unknown): string[] {
  const problems: string[] = [];
  const walk = (value: unknown, at: string): void => {
    if (Array.isArray(value)) {
      value.forEach((v, i) => walk(v, `${at}[${i}]`));
      return;
    }
    if (!value || typeof value !== 'object' || ArrayBuffer.isView(value) || value instanceof ArrayBuffer) return;
    for (const [key, v] of Object.entries(value)) {
      if (key === 'metadata' || key === 'detail') continue;
      const here = `${at}.${key}`;
      if (key === 'members' && Array.isArray(v)) {
        v.forEach((member, i) => {
          const path = member && typeof member === 'object' ? (member as { path?: unknown }).path : undefined;
          if (memberPathProblem(path) !== undefined) problems.push(`${here}[${i}].path=${String(path)}`);
        });
        continue;
      }
      walk(v, here);
    }
  };
  walk(reply, '$');
  return problems;
}
