import { describe, expect, it } from 'vitest';
import {
  binDaysLeft, binEntryBytes, binEntryMatches, exportFileName, heldEntryIds, keepBothLocator, planCaptureRestore,
  resolveNameClash, sortBinEntries, validateName, foldName, cutToBytes, nameWithSuffix,
} from './recycle';
import type { RecycleEntry } from './types';

const DAY = 86_400_000;
const member = (bytes: number, path = 'a.json') => ({ path, hash: `sha256:${'0'.repeat(64)}`, bytes, role: 'record' });

function capture(target: { locator?: string; slot?: string }, device = 'dev-1'): RecycleEntry {
  return {
    schemaVersion: 1, id: 'c1', kind: 'po33.sound', name: 'Kick', deletedAt: 0, expiresAt: 0, pinned: false, useGeneration: 0,
    type: 'device-capture',
    capture: { deviceInstanceId: device, restoreTarget: target, members: [member(5)], metadata: null, completeness: 'complete' },
  };
}

function appItem(over: Partial<RecycleEntry> = {}): RecycleEntry {
  return {
    schemaVersion: 1, id: 'a', kind: 'po32.kit', name: 'Big Kit', deletedAt: 1000, expiresAt: 0, pinned: false, useGeneration: 0,
    type: 'app-item',
    item: { origin: { appStore: 'po32-library', recordId: 'r1' }, members: [member(3), member(4, 'b.json')], metadata: null, completeness: 'complete' },
    ...over,
  } as RecycleEntry;
}

describe('bin entries', () => {
  it.each([
    ['right after the deletion', { deletedAt: 0 }, 0, 30],
    ['29 days later', { deletedAt: 0 }, 29 * DAY, 1],
    ['just before the expiry', { deletedAt: 0 }, 30 * DAY - 1, 1],
    ['at the expiry', { deletedAt: 0 }, 30 * DAY, 0],
    ['long after', { deletedAt: 0 }, 90 * DAY, 0],
    ['pinned', { deletedAt: 0, pinned: true }, 0, undefined],
    ['an import expiry counts instead', { deletedAt: 0, importExpiresAt: 7 * DAY }, 0, 7],
  ])('binDaysLeft %s', (_, over, now, days) => {
    expect(binDaysLeft({ pinned: false, ...over }, now)).toBe(days);
  });

  it('sorts newest first then by id, leaving the input alone', () => {
    const input = [appItem({ id: 'b', deletedAt: 1 }), appItem({ id: 'c', deletedAt: 2 }), appItem({ id: 'a', deletedAt: 1 })];
    const copy = [...input];
    expect(sortBinEntries(input).map((e) => e.id)).toEqual(['c', 'a', 'b']);
    expect(input).toEqual(copy);
  });

  it('held entries come only from unsettled ops', () => {
    expect(heldEntryIds([{ state: 'writing', entryId: 'e', recoveryEntryId: null }])).toEqual(new Set(['e']));
    expect(heldEntryIds([{ state: 'planned', entryId: 'e', recoveryEntryId: 'r' }])).toEqual(new Set(['e', 'r']));
    expect(heldEntryIds([{ state: 'committed', entryId: 'e', recoveryEntryId: null }])).toEqual(new Set());
  });

  it('sums member bytes and filters by kind, type, device and folded search', () => {
    const e = appItem();
    expect(binEntryBytes(e)).toBe(7);
    expect(binEntryMatches(e, {})).toBe(true);
    expect(binEntryMatches(e, { kind: 'po32.sound' })).toBe(false);
    expect(binEntryMatches(e, { type: 'library' })).toBe(false);
    expect(binEntryMatches(e, { deviceInstanceId: 'dev-1' })).toBe(false);
    expect(binEntryMatches(capture({ slot: 'A1' }), { deviceInstanceId: 'dev-1' })).toBe(true);
    expect(binEntryMatches(e, { search: '  big ' })).toBe(true);
    expect(binEntryMatches(e, { search: 'small' })).toBe(false);
  });
});

describe('names', () => {
  it.each([
    ['   ', undefined, 'the name is empty'],
    ['a/b', undefined, '"a/b" has a slash or a control character'],
    ['a\u0007b', undefined, '"a\u0007b" has a slash or a control character'],
    ['0123456789', 9, '"0123456789" is longer than 9 bytes'],
  ])('validateName(%j) refuses', (name, maxNameBytes, message) => {
    expect(() => validateName(name, { maxNameBytes })).toThrow(message);
  });

  it('validateName trims white space and the byte-order mark and composes', () => {
    expect(validateName('\ufeff e\u0301 \u00a0')).toBe('é');
  });

  it('cuts at whole code points and suffixes within the limit', () => {
    expect(cutToBytes('aé', 2)).toBe('a');
    expect(nameWithSuffix('Kick  drum', '.wav', 2, 10)).toBe('Kick 2.wav');
    expect(foldName('KICK')).toBe('kick');
    expect(foldName('KICK', false)).toBe('KICK');
  });

  it('resolveNameClash numbers a taken name and refuses where it must', () => {
    const taken = new Set(['kick', 'kick 2']);
    expect(resolveNameClash('Snare', {}, undefined, (f) => taken.has(f))).toEqual({ name: 'Snare', renamed: false });
    expect(resolveNameClash('Kick', {}, undefined, (f) => taken.has(f))).toEqual({ name: 'Kick 3', renamed: true });
    expect(() => resolveNameClash('Kick', {}, 'refuse', (f) => taken.has(f))).toThrow('Kick');
    expect(() => resolveNameClash('Kick', { relocation: 'refuse' }, undefined, (f) => taken.has(f))).toThrow('Kick');
    expect(() => resolveNameClash('K', { maxNameBytes: 1 }, undefined, () => true)).toThrow(expect.objectContaining({ code: 'name-taken' }));
  });

  it('keepBothLocator puts the number before the extension', () => {
    const taken = new Set(['samples/kick.wav']);
    expect(keepBothLocator('Samples/kick.wav', {}, (f) => taken.has(f))).toBe('Samples/kick 2.wav');
  });

  it.each([
    ['...', '_'],
    ['.hidden', '_.hidden'],
    ['a:b', 'a_b'],
    ['kit. ', 'kit'],
    ['<>"|?*', '______'],
  ])('exportFileName(%j) = %j', (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });
});

describe('planCaptureRestore', () => {
  const policy = { id: 'po33.sound', label: 'PO-33 Sound' };
  const banks = [{ id: 'ro', slots: ['R1'], readOnly: true }, { id: 'a', slots: ['A1', 'A2', 'A3', 'A4'] }];

  it.each<[string, RecycleEntry, object | null, object, object]>([
    ['unknown kind', capture({ slot: 'A1' }), null, {}, { outcome: 'refused', reason: 'unknown-kind' }],
    ['no target', capture({}), policy, { connectedDeviceInstanceId: 'dev-1' }, { outcome: 'refused', reason: 'no-target' }],
    ['unassigned capture, no device named', capture({ slot: 'A1' }, 'unassigned'), policy, {}, { outcome: 'refused', reason: 'device-not-connected' }],
    ['another device', capture({ slot: 'A1' }), policy, { connectedDeviceInstanceId: 'dev-2' }, { outcome: 'refused', reason: 'device-not-connected' }],
    ['free slot', capture({ slot: 'A1' }), policy, { connectedDeviceInstanceId: 'dev-1', slotBanks: banks }, { outcome: 'original', name: 'Kick', target: { slot: 'A1' } }],
    ['read-only slot moves even with replace', capture({ slot: 'R1', locator: 'x' }), policy,
      { connectedDeviceInstanceId: 'dev-1', slotBanks: banks, occupiedSlots: ['A1'], onSlotTaken: 'replace' },
      { outcome: 'next-free-slot', name: 'Kick', target: { locator: 'x', slot: 'A2' }, fromReadOnly: true }],
    ['taken slot, refusal names the wrapped free slot', capture({ slot: 'A3' }), policy,
      { connectedDeviceInstanceId: 'dev-1', slotBanks: banks, occupiedSlots: ['A3', 'A4'] },
      { outcome: 'refused', reason: 'slot-occupied', nextFreeSlot: 'A1' }],
    ['taken slot, next free', capture({ slot: 'A3' }), policy,
      { connectedDeviceInstanceId: 'dev-1', slotBanks: banks, occupiedSlots: ['A3'], onSlotTaken: 'next-free-slot' },
      { outcome: 'next-free-slot', name: 'Kick', target: { slot: 'A4' }, fromReadOnly: false }],
    ['taken slot in no bank, next free', capture({ slot: 'Z' }), policy,
      { connectedDeviceInstanceId: 'dev-1', occupiedSlots: ['Z'], onSlotTaken: 'next-free-slot' },
      { outcome: 'refused', reason: 'slot-occupied' }],
    ['taken slot, replace', capture({ slot: 'A3' }), policy,
      { connectedDeviceInstanceId: 'dev-1', slotBanks: banks, occupiedSlots: ['A3'], onSlotTaken: 'replace' },
      { outcome: 'replace', name: 'Kick', target: { slot: 'A3' } }],
    ['taken locator, keep both', capture({ locator: 'Samples/kick.wav' }), policy,
      { connectedDeviceInstanceId: 'dev-1', occupiedLocators: ['samples/KICK.wav'] },
      { outcome: 'keep-both', target: { locator: 'Samples/kick 2.wav' } }],
    ['taken locator under a refusing kind', capture({ locator: 'k.wav' }), { ...policy, relocation: 'refuse' },
      { connectedDeviceInstanceId: 'dev-1', occupiedLocators: ['k.wav'] }, { outcome: 'refused', reason: 'name-taken' }],
  ])('%s', (_, entry, pol, context, plan) => {
    expect(planCaptureRestore(entry, pol as never, context)).toEqual(plan);
  });

  it('refuses an entry that is not a device capture', () => {
    expect(() => planCaptureRestore(appItem(), policy, {})).toThrow('entry a is not a device capture');
  });
});
