import { describe, expect, it } from 'vitest';
import { backupSectionTexts, chooserOptions, inputHint } from './BackupSection';

describe('input chooser', () => {
  it.each([
    ['nothing listed yet', null, ['Default Input'], backupSectionTexts.noInputs],
    ['no audio input at all', [], ['Default Input'], backupSectionTexts.noInputs],
    ['named inputs', [{ deviceId: 'a', label: 'USB Line In' }], ['Default Input', 'USB Line In'], null],
    ['the platform lists its own default', [{ deviceId: 'default', label: 'Default' }, { deviceId: 'b', label: 'Mic' }], ['Default', 'Mic'], null],
    ['inputs without names', [{ deviceId: 'a', label: '' }], ['Default Input', 'Audio input'], backupSectionTexts.unnamedInputs],
  ])('%s', (_case, list, labels, hint) => {
    expect(chooserOptions(list).map((o) => o.label)).toEqual(labels);
    expect(inputHint(list)).toBe(hint);
  });
});
