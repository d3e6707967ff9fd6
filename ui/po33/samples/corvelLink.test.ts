import { describe, expect, it } from 'vitest';
import { appCatalogue } from '@kestrine/ui';
import { crossSellLink, SAMPLE_EDITOR_ID } from './corvelLink';

describe('the sample editor link', () => {
  const editor = appCatalogue().find((p) => p.id === SAMPLE_EDITOR_ID)!;
  it.each([
    ['linux', { url: editor.page, opens: 'browser' }],
    ['windows', { url: editor.page, opens: 'browser' }],
    ['macos', { url: editor.page, opens: 'browser' }],
    ['ios', { url: editor.stores['app-store'], opens: 'store' }],
    ['android', { url: editor.stores.play, opens: 'store' }],
    ['unknown', null],
    [null, null],
  ] as const)('on %s', (platform, want) => {
    expect(crossSellLink(platform)).toEqual(want);
  });
  it('names a product the catalogue sells for the PO-33', () => {
    expect(editor.launched).toBe(true);
    expect(editor.devices).toMatch(/PO-33/);
  });
});
