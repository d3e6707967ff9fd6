// Which section the URL of "/settings" opens, and how the URL is put right.

export interface SectionRef {
  id: string;
  aliases?: readonly string[];
  hidden?: boolean;
}

/** The visible section whose id, then alias, equals the text (trimmed, any case). */
export function resolveSection(sections: readonly SectionRef[], text: string): string | null {
  const wanted = text.trim().toLowerCase();
  const visible = sections.filter((s) => !s.hidden);
  return visible.find((s) => s.id.toLowerCase() === wanted)?.id
    ?? visible.find((s) => s.aliases?.some((a) => a.trim().toLowerCase() === wanted))?.id
    ?? null;
}

export interface OpenSection {
  /** The open section, or null for the section list. */
  id: string | null;
  /** The query to put in place of the current one, when it must change. */
  rewrite: URLSearchParams | null;
}

/** `page`, else `tab` (an older name; "preferences" there means the list). */
export function openSectionFromUrl(params: URLSearchParams, sections: readonly SectionRef[]): OpenSection {
  const page = params.get('page');
  const tab = params.get('tab');
  const requested = page ?? (tab !== null && tab !== 'preferences' ? tab : null);
  const id = requested === null ? null : resolveSection(sections, requested);
  if (id === requested && tab === null) return { id, rewrite: null };
  const next = new URLSearchParams(params);
  next.delete('tab');
  if (id === null) next.delete('page');
  else next.set('page', id);
  return { id, rewrite: next };
}

/** The query for a new open section: `tab` dropped, `page` set or dropped. */
export function queryFor(params: URLSearchParams, id: string | null): URLSearchParams {
  const next = new URLSearchParams(params);
  next.delete('tab');
  if (id === null) next.delete('page');
  else next.set('page', id);
  return next;
}
