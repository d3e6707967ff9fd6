// The user's Pocket Operators and the active one, kept in web storage and mirrored
// into "devices.dat".
import { createStoreMirror, RESTORE_TIMEOUT_MS } from '../stores/storeMirror';
import { readKey, writeKey } from '../stores/webStorage';
import { po33ToolsAvailable } from '../beta/featureFlags';

export type DeviceFamily = 'po32' | 'po33' | 'po35' | 'other';
export type UsableFamily = 'po32' | 'po33';

export const FAMILY_ORDER: readonly DeviceFamily[] = ['po32', 'po33', 'po35', 'other'];
export const DEVICE_KEYS = {
  myDevices: 'po_my_devices',
  active: 'po_active_device',
  pickerDone: 'po_device_picker_done',
  pickerPending: 'po_device_picker_pending',
} as const;
export const DEVICES_CHANGED = 'po-devices-changed';
export const DEVICES_RESTORED = 'po-devices-restored';
export const FAMILY_SHORT_NAMES: Record<UsableFamily, string> = { po32: 'PO-32', po33: 'PO-33' };

export interface DeviceChoice {
  owned: DeviceFamily[];
  myDevices: UsableFamily[];
  active: UsableFamily;
  showSwitcher: boolean;
  po33: boolean;
}

export function parseOwned(raw: string | null): DeviceFamily[] {
  if (raw === null) return [];
  try {
    const list = JSON.parse(raw);
    if (!Array.isArray(list)) return [];
    return FAMILY_ORDER.filter((f) => list.includes(f));
  } catch {
    return [];
  }
}

/** Owned families to usable ones: po35 reads as po32, po32 alone when nothing is left. */
export function usableOf(owned: readonly DeviceFamily[], po33: boolean): UsableFamily[] {
  if (!po33) return ['po32'];
  const mapped = new Set(owned.map((f) => (f === 'po35' ? 'po32' : f)));
  const kept = (['po32', 'po33'] as const).filter((f) => mapped.has(f));
  return kept.length > 0 ? [...kept] : ['po32'];
}

/** The choice as web storage holds it now. */
export function readDeviceChoice(po33 = po33ToolsAvailable()): DeviceChoice {
  const owned = parseOwned(readKey(DEVICE_KEYS.myDevices));
  const usable = usableOf(owned, po33);
  const stored = readKey(DEVICE_KEYS.active);
  const active = usable.find((f) => f === stored) ?? usable[0];
  return { owned, myDevices: usable, active, showSwitcher: usable.length > 1, po33 };
}

const mirror = createStoreMirror({ file: 'devices.dat', keys: Object.values(DEVICE_KEYS), label: 'device choice' });

function changed(): void {
  window.dispatchEvent(new Event(DEVICES_CHANGED));
}

/** The families of a list that exist, in the fixed order, once each. */
export function inFixedOrder(list: readonly string[]): DeviceFamily[] {
  return FAMILY_ORDER.filter((f) => list.includes(f));
}

/** Stores the ticked list as given (po32 alone when empty), so any family can be unticked. */
export function setMyDevices(list: readonly string[]): void {
  const ordered = inFixedOrder(list);
  writeKey(DEVICE_KEYS.myDevices, JSON.stringify(ordered.length > 0 ? ordered : ['po32']));
  mirror.save(DEVICE_KEYS.myDevices);
  changed();
}

/** Adds a family to what the user owns (the families without tools of their own stay). */
export function addDevice(family: DeviceFamily): void {
  const now = readDeviceChoice();
  setMyDevices([...now.owned, ...now.myDevices, family]);
}

/** Writes the owned list and the active device together. */
export function storeDeviceChoice(list: readonly string[], active: UsableFamily): void {
  writeKey(DEVICE_KEYS.myDevices, JSON.stringify(inFixedOrder(list)));
  writeKey(DEVICE_KEYS.active, active);
  mirror.save(DEVICE_KEYS.myDevices, DEVICE_KEYS.active);
  changed();
}

/** The first usable device of a list, po35 read as po32 (the usable list's own rule). */
export function firstUsable(list: readonly string[], po33 = po33ToolsAvailable()): UsableFamily {
  return usableOf(inFixedOrder(list), po33)[0];
}

/** The choice was never made: the picker was neither finished nor skipped, and nothing is owned. */
export function choiceNeverMade(): boolean {
  return readKey(DEVICE_KEYS.pickerDone) !== 'true' && readKey(DEVICE_KEYS.myDevices) === null;
}

export function pickerNeeded(): boolean {
  return readKey(DEVICE_KEYS.pickerPending) === 'true' && choiceNeverMade();
}

export function markPickerPending(): void {
  writeKey(DEVICE_KEYS.pickerPending, 'true');
  mirror.save(DEVICE_KEYS.pickerPending);
}

export function markPickerDone(): void {
  writeKey(DEVICE_KEYS.pickerDone, 'true');
  mirror.save(DEVICE_KEYS.pickerDone);
}

export function setActive(family: UsableFamily): void {
  writeKey(DEVICE_KEYS.active, family);
  mirror.save(DEVICE_KEYS.active);
  changed();
}

/** Adds a family to the user's devices (kept in order); nothing when it is there already. */
export function addMyDevice(family: UsableFamily): void {
  const owned = parseOwned(readKey(DEVICE_KEYS.myDevices));
  if (owned.includes(family)) return;
  writeKey(DEVICE_KEYS.myDevices, JSON.stringify(FAMILY_ORDER.filter((f) => f === family || owned.includes(f))));
  mirror.save(DEVICE_KEYS.myDevices);
  changed();
}

/** Start-up restore; a late change moves the view (restored) and then refreshes readers. */
export async function restoreDeviceChoice(timeoutMs = RESTORE_TIMEOUT_MS): Promise<void> {
  await mirror.restore(timeoutMs, () => {
    window.dispatchEvent(new Event(DEVICES_RESTORED));
    changed();
  });
}
