// The library's rules for names, bin entries and restore plans, as the page needs them:
// plain data and pure functions that order, filter and describe what the library stores.
import { LibraryError } from './errors';
import type { KindRegistration, Op, RecycleEntry, Member, RestoreTarget } from './types';

export const recordSchemaVersion = 1;
export const binRetentionMs = 2_592_000_000;
export const legacyMinRetentionMs = 604_800_000;
export const journalRetentionMs = 2_592_000_000;
export const stagedUploadMaxAgeMs = 86_400_000;
export const unassignedDevice = 'unassigned';
export const listLimitDefault = 200;
export const listLimitMax = 1000;
export const sha256Pattern = /^sha256:[0-9a-f]{64}$/;

const DAY_MS = 86_400_000;
// Unicode White_Space plus the byte-order mark.
const EDGE_SPACE = '[\\u0009-\\u000d\\u0020\\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff]';
const LEADING = new RegExp(`^${EDGE_SPACE}+`, 'u');
const TRAILING = new RegExp(`${EDGE_SPACE}+$`, 'u');
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/u;

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

export function trimName(text: string): string {
  return text.replace(LEADING, '').replace(TRAILING, '');
}

function trimEnd(text: string): string {
  return text.replace(TRAILING, '');
}

export function validateName(name: string, policy?: Partial<KindRegistration> | null): string {
  const n = trimName(name).normalize('NFC');
  if (n === '') throw new LibraryError('invalid-name', 'the name is empty');
  if (n.includes('/') || n.includes('\\') || CONTROL.test(n)) {
    throw new LibraryError('invalid-name', `"${n}" has a slash or a control character`);
  }
  const max = policy?.maxNameBytes;
  if (max != null && utf8Length(n) > max) throw new LibraryError('invalid-name', `"${n}" is longer than ${max} bytes`);
  return n;
}

export function foldName(name: string, caseInsensitive = true): string {
  const n = name.normalize('NFC');
  return caseInsensitive ? n.toLowerCase() : n;
}

export function cutToBytes(text: string, limit: number): string {
  if (utf8Length(text) <= limit) return text;
  let out = '';
  let used = 0;
  for (const cp of text) {
    const size = utf8Length(cp);
    if (used + size > limit) break;
    out += cp;
    used += size;
  }
  return out;
}

export function nameWithSuffix(base: string, extension: string, n: number, maxNameBytes?: number | null): string {
  const suffix = ` ${n}${extension}`;
  const cut = maxNameBytes != null ? cutToBytes(base, Math.max(0, maxNameBytes - utf8Length(suffix))) : base;
  return trimEnd(cut) + suffix;
}

export function resolveNameClash(
  name: string, policy: Partial<KindRegistration>, onNameClash: 'refuse' | 'kind-rule' | undefined,
  isTaken: (folded: string) => boolean,
): { name: string; renamed: boolean } {
  const ci = policy.caseInsensitiveNames ?? true;
  if (!isTaken(foldName(name, ci))) return { name, renamed: false };
  if (onNameClash === 'refuse' || (policy.relocation ?? 'keep-both') !== 'keep-both') throw new LibraryError('name-taken', name);
  for (let n = 2; n <= 99_999; n++) {
    const candidate = nameWithSuffix(name, '', n, policy.maxNameBytes);
    if (candidate === '' || candidate.startsWith(' ')) break;
    if (!isTaken(foldName(candidate, ci))) return { name: candidate, renamed: true };
  }
  throw new LibraryError('name-taken', name);
}

export function keepBothLocator(
  locator: string, policy: Partial<KindRegistration> | null | undefined, isTaken: (folded: string) => boolean,
): string | undefined {
  const cut = Math.max(locator.lastIndexOf('/'), locator.lastIndexOf('\\')) + 1;
  const prefix = locator.slice(0, cut);
  const file = locator.slice(cut);
  const dot = file.lastIndexOf('.');
  const extension = dot > 0 ? file.slice(dot) : '';
  const stem = dot > 0 ? file.slice(0, dot) : file;
  const ci = policy?.caseInsensitiveNames ?? true;
  for (let n = 2; n <= 99_999; n++) {
    const name = nameWithSuffix(stem, extension, n, policy?.maxNameBytes);
    if (utf8Length(name) <= utf8Length(extension) + 2) return undefined;
    const candidate = prefix + name;
    if (!isTaken(foldName(candidate, ci))) return candidate;
  }
  return undefined;
}

export function exportFileName(name: string): string {
  let out = name.replace(/[\u0000-\u001f\u007f-\u009f<>:"/\\|?*]/gu, '_').replace(/[. ]+$/u, '');
  if (out === '' || out.startsWith('.')) out = `_${out}`;
  return out;
}

export function isSha256Hash(value: unknown): boolean {
  return typeof value === 'string' && sha256Pattern.test(value);
}

export function isDeviceOpKind(kind: string): boolean {
  return kind.startsWith('device-');
}

export function isSettledState(state: string): boolean {
  return state === 'committed' || state === 'interrupted';
}

export function needsAttention(op: Pick<Op, 'state'>): boolean {
  return op.state === 'interrupted' || op.state === 'recovery-required';
}

export function binExpiry(entry: Pick<RecycleEntry, 'deletedAt' | 'importExpiresAt'>): number {
  return entry.importExpiresAt ?? entry.deletedAt + binRetentionMs;
}

export function binDaysLeft(entry: Pick<RecycleEntry, 'deletedAt' | 'importExpiresAt' | 'pinned'>, now: number): number | undefined {
  if (entry.pinned) return undefined;
  return Math.max(0, Math.ceil((binExpiry(entry) - now) / DAY_MS));
}

export function heldEntryIds(ops: ReadonlyArray<Pick<Op, 'state' | 'entryId' | 'recoveryEntryId'>>): Set<string> {
  const held = new Set<string>();
  for (const op of ops) {
    if (isSettledState(op.state)) continue;
    if (op.entryId) held.add(op.entryId);
    if (op.recoveryEntryId) held.add(op.recoveryEntryId);
  }
  return held;
}

export function sortBinEntries<T extends Pick<RecycleEntry, 'deletedAt' | 'id'>>(entries: readonly T[]): T[] {
  return [...entries].sort((a, b) => b.deletedAt - a.deletedAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export function entryMembers(entry: RecycleEntry): Member[] {
  switch (entry.type) {
    case 'library': return entry.asset.members;
    case 'device-capture': return entry.capture.members;
    case 'app-item': return entry.item.members;
    default: return [];
  }
}

export function binEntryBytes(entry: RecycleEntry): number {
  return entryMembers(entry).reduce((sum, m) => sum + m.bytes, 0);
}

export interface BinFilter {
  kind?: string;
  type?: RecycleEntry['type'];
  deviceInstanceId?: string;
  search?: string;
}

function entryDevice(entry: RecycleEntry): string | undefined {
  if (entry.type === 'device-capture') return entry.capture.deviceInstanceId;
  if (entry.type === 'library') return entry.asset.provenance?.deviceInstanceId;
  return undefined;
}

export function binEntryMatches(entry: RecycleEntry, filter: BinFilter): boolean {
  if (filter.kind !== undefined && filter.kind !== entry.kind) return false;
  if (filter.type !== undefined && filter.type !== entry.type) return false;
  if (filter.deviceInstanceId !== undefined && filter.deviceInstanceId !== entryDevice(entry)) return false;
  if (typeof filter.search === 'string' && filter.search !== '') {
    if (!foldName(entry.name).includes(foldName(filter.search.trim()))) return false;
  }
  return true;
}

// Restore plans of device captures.

export interface SlotBank {
  id?: string;
  slots: string[];
  readOnly?: boolean;
}

export interface RestoreContext {
  connectedDeviceInstanceId?: string | null;
  slotBanks?: SlotBank[] | null;
  occupiedSlots?: string[];
  occupiedLocators?: string[];
  onSlotTaken?: 'refuse' | 'replace' | 'next-free-slot';
}

export type RefusalReason = 'unknown-kind' | 'no-target' | 'device-not-connected' | 'no-free-slot' | 'slot-occupied' | 'name-taken';

export type RestorePlan =
  | { outcome: 'original'; name: string; target: RestoreTarget }
  | { outcome: 'keep-both'; target: { locator: string; slot?: string } }
  | { outcome: 'next-free-slot'; name: string; target: RestoreTarget; fromReadOnly: boolean }
  | { outcome: 'replace'; name: string; target: RestoreTarget }
  | { outcome: 'refused'; reason: RefusalReason; nextFreeSlot?: string };

export function boundToConnectedDevice(entry: RecycleEntry, connectedDeviceInstanceId?: string | null): boolean {
  if (entry.type !== 'device-capture') return false;
  const device = entry.capture.deviceInstanceId;
  return device !== unassignedDevice && connectedDeviceInstanceId != null && device === connectedDeviceInstanceId;
}

export function nextFreeSlotInBank(banks: readonly SlotBank[], slot: string, occupied: readonly string[]): string | undefined {
  const bank = banks.find((b) => b.slots.includes(slot));
  if (!bank) return undefined;
  const at = bank.slots.indexOf(slot);
  const order = [...bank.slots.slice(at + 1), ...bank.slots.slice(0, at)];
  return order.find((s) => !occupied.includes(s));
}

export function firstFreeWritableSlot(banks: readonly SlotBank[], occupied: readonly string[]): string | undefined {
  for (const bank of banks) {
    if (bank.readOnly) continue;
    const free = bank.slots.find((s) => !occupied.includes(s));
    if (free !== undefined) return free;
  }
  return undefined;
}

export function planCaptureRestore(
  entry: RecycleEntry, policy: Partial<KindRegistration> | null | undefined, context: RestoreContext,
): RestorePlan {
  if (entry.type !== 'device-capture') throw new LibraryError('invalid', `entry ${entry.id} is not a device capture`);
  if (!policy) return { outcome: 'refused', reason: 'unknown-kind' };
  const target = entry.capture.restoreTarget ?? {};
  if (target.locator === undefined && target.slot === undefined) return { outcome: 'refused', reason: 'no-target' };
  if (!boundToConnectedDevice(entry, context.connectedDeviceInstanceId)) return { outcome: 'refused', reason: 'device-not-connected' };
  const freeTarget = (slot: string): RestoreTarget => (target.locator !== undefined ? { locator: target.locator, slot } : { slot });
  if (target.slot !== undefined) {
    const s = target.slot;
    const banks = context.slotBanks ?? [];
    const occupied = context.occupiedSlots ?? [];
    if (banks.some((b) => b.readOnly && b.slots.includes(s))) {
      const free = firstFreeWritableSlot(banks, occupied);
      if (free === undefined) return { outcome: 'refused', reason: 'no-free-slot' };
      return { outcome: 'next-free-slot', name: entry.name, target: freeTarget(free), fromReadOnly: true };
    }
    if (occupied.includes(s)) {
      const c = nextFreeSlotInBank(banks, s, occupied);
      const inSomeBank = banks.some((b) => b.slots.includes(s));
      switch (context.onSlotTaken ?? 'refuse') {
        case 'replace':
          return { outcome: 'replace', name: entry.name, target };
        case 'next-free-slot':
          if (!inSomeBank) return { outcome: 'refused', reason: 'slot-occupied' };
          if (c === undefined) return { outcome: 'refused', reason: 'no-free-slot' };
          return { outcome: 'next-free-slot', name: entry.name, target: freeTarget(c), fromReadOnly: false };
        default:
          return c !== undefined ? { outcome: 'refused', reason: 'slot-occupied', nextFreeSlot: c } : { outcome: 'refused', reason: 'slot-occupied' };
      }
    }
  }
  if (target.locator !== undefined) {
    const ci = policy.caseInsensitiveNames ?? true;
    const taken = new Set((context.occupiedLocators ?? []).map((l) => foldName(l, ci)));
    if (taken.has(foldName(target.locator, ci))) {
      if ((policy.relocation ?? 'keep-both') !== 'keep-both') return { outcome: 'refused', reason: 'name-taken' };
      const free = keepBothLocator(target.locator, policy, (f) => taken.has(f));
      if (free === undefined) return { outcome: 'refused', reason: 'name-taken' };
      return { outcome: 'keep-both', target: target.slot !== undefined ? { locator: free, slot: target.slot } : { locator: free } };
    }
  }
  return { outcome: 'original', name: entry.name, target };
}
