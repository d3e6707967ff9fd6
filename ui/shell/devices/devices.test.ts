// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { addDevice, firstUsable, pickerNeeded, readDeviceChoice, setMyDevices, storeDeviceChoice } from '../../packages/app-services/src/devices/deviceChoice';
import { familyNote, listedFamilies } from './DeviceList';
import { shownTicked } from './MyPocketOperators';
import { deviceTexts } from './deviceTexts';

afterEach(() => localStorage.clear());

describe('device choice', () => {
  it.each([
    ['po35 only, PO-33 tools on', ['po35'], true, 'po32'],
    ['po35 only, PO-33 tools off', ['po35'], false, 'po32'],
    ['other only', ['other'], true, 'po32'],
    ['po33 and po35: po35 reads as po32, which comes first', ['po33', 'po35'], true, 'po32'],
    ['po33 only', ['po33'], true, 'po33'],
    ['po33 only, tools hidden', ['po33'], false, 'po32'],
    ['nothing', [], true, 'po32'],
  ])('first usable of %s', (_n, list, po33, expected) => {
    expect(firstUsable(list, po33)).toBe(expected);
  });

  it.each([
    ['keeps the ticked list as given, in the fixed order', ['other', 'po32'], '["po32","other"]'],
    ['can untick po35 and other', ['po33'], '["po33"]'],
    ['an empty list stores po32', [], '["po32"]'],
    ['drops unknown ids', ['po12', 'po35'], '["po35"]'],
  ])('setMyDevices %s', (_n, list, stored) => {
    localStorage.setItem('po_my_devices', '["po32","po35","other"]');
    const changed = vi.fn();
    window.addEventListener('po-devices-changed', changed);
    setMyDevices(list);
    window.removeEventListener('po-devices-changed', changed);
    expect(localStorage.getItem('po_my_devices')).toBe(stored);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('add keeps what is owned and adds the family', () => {
    localStorage.setItem('po_po33_support', 'true');
    localStorage.setItem('po_my_devices', '["po35","other"]');
    addDevice('po33');
    expect(localStorage.getItem('po_my_devices')).toBe('["po32","po33","po35","other"]');
  });

  it('stores the list and the active device together', () => {
    storeDeviceChoice(['po35'], 'po32');
    expect([localStorage.getItem('po_my_devices'), localStorage.getItem('po_active_device')]).toEqual(['["po35"]', 'po32']);
    expect(readDeviceChoice(true)).toMatchObject({ owned: ['po35'], myDevices: ['po32'], active: 'po32' });
  });

  it.each([
    ['asked for and never answered', { po_device_picker_pending: 'true' }, true],
    ['never asked for', {}, false],
    ['finished', { po_device_picker_pending: 'true', po_device_picker_done: 'true' }, false],
    ['devices already chosen', { po_device_picker_pending: 'true', po_my_devices: '["po32"]' }, false],
  ])('picker needed when %s: %s', (_n, stored, expected) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(pickerNeeded()).toBe(expected);
  });
});

describe('device list and "My Pocket Operators"', () => {
  it('lists po33 only while the PO-33 tools are available', () => {
    expect(listedFamilies(false)).toEqual(['po32', 'po35', 'other']);
    expect(listedFamilies(true)).toEqual(['po32', 'po33', 'po35', 'other']);
  });

  it.each([
    ['po33 in beta', 'po33', { beta: true, po33: true }, [deviceTexts.po33Note]],
    ['po33 by the support switch alone', 'po33', { beta: false, po33: true }, []],
    ['po35', 'po35', { beta: false, po33: false }, [deviceTexts.po35Note]],
    ['other', 'other', { beta: false, po33: false }, [deviceTexts.otherNote, deviceTexts.otherNoteLookAround]],
    ['other with the PO-33 tools', 'other', { beta: false, po33: true }, [deviceTexts.otherNoteWithPo33, deviceTexts.otherNoteLookAround]],
    ['po32', 'po32', { beta: true, po33: true }, []],
  ] as const)('note of a ticked %s', (_n, family, flags, note) => {
    expect(familyNote(family, flags)).toEqual(note);
  });

  it.each([
    ['owned families shown as they are', ['po32', 'po35'], false, ['po32', 'po35']],
    ['nothing owned shows po32', [], false, ['po32']],
    ['a hidden po33 alone adds po32', ['po33'], false, ['po32', 'po33']],
    ['a listed po33 alone stays alone', ['po33'], true, ['po33']],
  ] as const)('%s', (_n, owned, po33, shown) => {
    expect(shownTicked(owned, po33)).toEqual(shown);
  });
});
