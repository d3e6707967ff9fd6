import type { Plugin } from 'vite';

export interface LicenceEntryInput {
  name: string;
  version: string;
  license: string;
  repository: string;
  kind: string;
  text: string | null;
}
export interface LicenceAsset {
  generatedNote: string;
  counts: Record<string, number>;
  texts: string[];
  packages: Array<{ name: string; version: string; license: string; repository: string; kind: string; textRef: number }>;
}
export const KINDS: { app: string; engine: string; bundled: string; lineage: string };
export function buildLicenceAsset(entries: LicenceEntryInput[]): LicenceAsset;
export function normaliseRepository(repo: unknown): string;
export function packageRootOf(moduleId: string): string | null;
export function parseCopyright(text: string): { license: string | null; source: string | null };
export function thirdPartyLicences(): Plugin;
