// A titled block of a page: a card in roomy layouts, a flat block in narrow ones and
// whenever it sits inside another section or a flat surface.
import { createContext, useContext, useId, type HTMLAttributes, type ReactNode } from 'react';
import { SizeClassContext, useWindowSizeClass } from './sizeClass';

export type HeadingLevel = 1 | 2 | 3 | 4 | 5 | 6;
export type SectionVariant = 'card' | 'flat';

interface SurfaceState {
  flat: boolean;
  /** Heading level of the enclosing section, or null outside any section. */
  level: HeadingLevel | null;
}

const SurfaceContext = createContext<SurfaceState>({ flat: false, level: null });

export function FlatSurface({ children }: { children: ReactNode }) {
  const outer = useContext(SurfaceContext);
  return <SurfaceContext.Provider value={{ ...outer, flat: true }}>{children}</SurfaceContext.Provider>;
}

/** Sheet and dialog bodies start afresh: no flat mark, no nesting. */
export function SurfaceReset({ children }: { children: ReactNode }) {
  return <SurfaceContext.Provider value={{ flat: false, level: null }}>{children}</SurfaceContext.Provider>;
}

const clampLevel = (n: number, max = 6): HeadingLevel => Math.max(1, Math.min(max, n)) as HeadingLevel;

/** Explicit level, else the fallback outside a section, else one below the section's level. */
export function resolveHeadingLevel(explicit: HeadingLevel | undefined, fallback: HeadingLevel, sectionLevel: HeadingLevel | null, max = 6): HeadingLevel {
  if (explicit !== undefined) return explicit;
  if (sectionLevel === null) return fallback;
  return clampLevel(sectionLevel + 1, max);
}

export function useNextHeadingLevel(explicit: HeadingLevel | undefined, fallback: HeadingLevel, max = 6): HeadingLevel {
  return resolveHeadingLevel(explicit, fallback, useContext(SurfaceContext).level, max);
}

/** Kept under the name other kit pieces use. */
export const nextHeadingLevel = useNextHeadingLevel;

export function flatFor(variant: SectionVariant | 'auto' | undefined, inFlat: boolean, compact: boolean): boolean {
  return inFlat || variant === 'flat' || ((variant === 'auto' || variant === undefined) && compact);
}

export function useIsFlatSurface(variant?: SectionVariant | 'auto'): boolean {
  const surface = useContext(SurfaceContext);
  const { sizeClass } = useWindowSizeClass();
  return flatFor(variant, surface.flat || surface.level !== null, sizeClass === 'compact');
}

export const isFlatSurface = useIsFlatSurface;

export interface SectionProps extends Omit<HTMLAttributes<HTMLElement>, 'title'> {
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  variant?: SectionVariant;
  headingLevel?: HeadingLevel;
  className?: string;
  children?: ReactNode;
}

/** The level a section's title takes: explicit, else parent + 1, else 3 in a shell, else 2. */
export function sectionHeadingLevel(explicit: HeadingLevel | undefined, parentLevel: HeadingLevel | null, inShell: boolean): HeadingLevel {
  return resolveHeadingLevel(explicit, inShell ? 3 : 2, parentLevel);
}

export function Section({ title, description, actions, variant, headingLevel, className, children, ...rest }: SectionProps) {
  const surface = useContext(SurfaceContext);
  const inShell = useContext(SizeClassContext) !== null;
  const { sizeClass } = useWindowSizeClass();
  const nested = surface.level !== null;
  const resolved: SectionVariant = surface.flat || nested ? 'flat' : variant ?? (sizeClass === 'compact' ? 'flat' : 'card');
  const level = sectionHeadingLevel(headingLevel, surface.level, inShell);
  const titleId = useId();
  const descriptionId = useId();
  const Heading = `h${level}` as const;
  const hasHeader = title != null || description != null || actions != null;
  return (
    <section
      {...rest}
      className={['fnw-Section', className].filter(Boolean).join(' ')}
      data-variant={resolved}
      data-size-class={sizeClass}
      data-nested={nested || undefined}
      aria-labelledby={title != null ? titleId : undefined}
      aria-describedby={description != null ? descriptionId : undefined}
    >
      {hasHeader && (
        <div className="fnw-Section-header">
          <div className="fnw-Section-heading">
            {title != null && <Heading id={titleId} className="fnw-Section-title">{title}</Heading>}
            {description != null && <p id={descriptionId} className="fnw-Section-description">{description}</p>}
          </div>
          {actions != null && <div className="fnw-Section-actions">{actions}</div>}
        </div>
      )}
      {children != null && children !== false && (
        <div className="fnw-Section-body">
          <SurfaceContext.Provider value={{ flat: surface.flat, level }}>{children}</SurfaceContext.Provider>
        </div>
      )}
    </section>
  );
}
