import { describe, expect, it, vi } from 'vitest';
import { FenwrightError } from '@kestrine/network';
import { defaultParams } from '../client';
import type { DecodedTransfer } from '../client';
import { addFromNetwork } from './addFromNetwork';
import { networkTexts } from './networkTexts';
import { kitFromTransfer } from './po32Services';
import { canPublish, parseTags, publishFileName, publishRefusalText } from './publishing';
import type { LibraryItem } from '../library/libraryRecords';

describe('publish texts and names', () => {
  it.each([
    ['My Kit 2.0_x-y', 'n', 'My Kit 2.0_x-y.wav'],
    ['Beats /№ 1', 'n', 'Beats _ 1.wav'],
    ['Ünïcødé', 'n', '_n_c_d_.wav'],
    ['   ', 'Library name', 'Library name.wav'],
    ['', '  ', 'kit.wav'],
  ])('%j (item %j) is saved as %j', (title, name, file) => {
    expect(publishFileName(title, name)).toBe(file);
  });

  it('counts tags after splitting and trimming, and allows publishing only with every field', () => {
    expect(parseTags(' , ,drums')).toEqual(['drums']);
    const form = { itemId: 'a', title: ' abc ', description: '0123456789', licenceId: 'cc0', tags: 'x' };
    expect(canPublish(form)).toBe(true);
    for (const change of [{ itemId: null }, { title: ' ab ' }, { description: '012345678 ' }, { tags: ' , ' }, { licenceId: null }]) {
      expect(canPublish({ ...form, ...change })).toBe(false);
    }
  });

  it.each([
    [new FenwrightError(413, 'too_big', 'whatever the service says'), networkTexts.tooLarge],
    [new FenwrightError(429, 'rate', 'm', 1.2), 'Publishing is rate limited. Try again in 2 seconds.'],
    [new FenwrightError(429, 'rate', 'm'), 'Publishing is rate limited. Try again in a minute.'],
    [new FenwrightError(401, 'unauthorized', 'm'), 'Your session expired. Sign in again to publish.'],
    [new FenwrightError(500, 'http_error', 'm'), null],
    [new Error('offline'), null],
  ])('%s', (error, text) => {
    expect(publishRefusalText(error)).toBe(text);
  });

  it('writes the domain and slug into the done messages', () => {
    expect(networkTexts.published('net.example', 'my-kit')).toBe('Published to net.example as "my-kit".');
    expect(networkTexts.held('net.example')).toContain('It will appear on net.example once it is approved.');
    expect(networkTexts.added('Kit', 1)).toBe('Added "Kit" to the Library (1 sound).');
    expect(networkTexts.added('Kit', 3)).toBe('Added "Kit" to the Library (3 sounds).');
  });
});

const patch = (instrument: number, side: number, level: number) => ({ instrument, side, params: { ...defaultParams(), level } });

describe('kit from a transfer', () => {
  it('keeps 16 instruments, the last patch per side, and counts those recovered', () => {
    const decoded = { patches: [patch(1, 0, 0.1), patch(1, 0, 0.2), patch(1, 1, 0.3), patch(0, 1, 0.4), patch(40, 0, 0.5), patch(7, 0, 0.6)] } as DecodedTransfer;
    const kit = kitFromTransfer(decoded);
    expect(kit.instruments).toHaveLength(16);
    expect(kit.instruments.map((i) => i.instrument)).toEqual([...Array(16).keys()].map((i) => i + 1));
    expect(kit.instruments[0].left.level).toBe(0.2);
    expect(kit.instruments[0].right.level).toBe(0.4);
    expect(kit.instruments[15].left.level).toBe(0.5);
    expect(kit.instruments[15].right).toEqual(defaultParams());
    expect(kit.recovered).toBe(3);
  });
  it('refuses a transfer without patches', () => {
    expect(() => kitFromTransfer({ patches: [] } as unknown as DecodedTransfer)).toThrow('no patches recovered');
  });
});

describe('Add to Library', () => {
  const item = { id: 'i 1', slug: 'kit-one', title: 'Kit One' } as never;
  const deps = (response: Response) => ({
    client: { downloadUrl: (id: string) => `https://n.example/api/v1/items/${encodeURIComponent(id)}/download` },
    fetchImpl: vi.fn(async () => response),
    decodeToMono: vi.fn(async (file: Blob) => ({ samples: new Float32Array(4), sampleRate: file.size })),
    decodeTransfer: vi.fn(async () => ({ patches: [patch(2, 0, 0.1), patch(3, 1, 0.1), patch(9, 0, 0.1)] }) as unknown as DecodedTransfer),
    save: vi.fn(async () => ({}) as never),
  });
  it('saves a 16-instrument kit named after the item and answers the recovered count', async () => {
    const d = deps(new Response(new Uint8Array(10), { headers: { 'content-type': 'audio/x-wav; q=1' } }));
    expect(await addFromNetwork(item, d)).toBe(3);
    expect(d.fetchImpl).toHaveBeenCalledWith('https://n.example/api/v1/items/i%201/download', { method: 'GET' });
    const file = d.decodeToMono.mock.calls[0][0] as File;
    expect([file.name, file.type]).toEqual(['kit-one.wav', 'audio/x-wav']);
    const [name, type, data] = d.save.mock.calls[0] as unknown as [string, string, { instruments: unknown[] }];
    expect([name, type, data.instruments.length]).toEqual(['Kit One', 'kit', 16]);
  });
  it('fails on a refused download and saves nothing', async () => {
    const d = deps(new Response('no', { status: 404 }));
    await expect(addFromNetwork(item, d)).rejects.toThrow('download failed (404)');
    expect(d.save).not.toHaveBeenCalled();
  });
});

describe('what a published item plays', () => {
  const pattern = (patternNumber: number, on: boolean, tempo: number) => {
    const lanes = [0, 1, 2, 3].map(() => Array.from({ length: 16 }, () => ({ instrument: 0, fill: 0 })));
    if (on) lanes[0][0] = { instrument: 1, fill: 0 };
    return { patternNumber, lanes, accents: Array(16).fill(false), tempo };
  };
  const renderers = () => {
    const calls: unknown[][] = [];
    const record = (name: string) => async (...args: unknown[]) => { calls.push([name, ...args]); return new Float32Array(1); };
    return { calls, r: { renderSnapshot: record('snapshot'), renderKit: record('kit'), renderInstrument: record('instrument') } };
  };
  it.each([
    ['a backup with an empty pattern and a tempo past the device\'s range', 'snapshot', {
      instruments: [{ instrument: 1, left: defaultParams(), right: defaultParams(), morph: 2 }],
      patterns: [pattern(0, true, 300), pattern(1, false, 100)], tempo: 120, swing: 3, patternChain: null,
    }],
    ['a kit', 'kit', { instruments: [{ instrument: 1, left: defaultParams(), right: defaultParams(), morph: -1 }] }],
  ] as const)('%s: the audio a send plays', async (_what, type, data) => {
    const { publishedAudio } = await import('./usePublish');
    const { renderLibraryItem } = await import('../transfer/librarySend');
    const item = { id: 'i', name: 'n', type, data, tags: [], favorite: false, createdAt: 0, modifiedAt: 0 } as unknown as LibraryItem;
    const published = renderers();
    const sent = renderers();
    await publishedAudio(item, published.r);
    await renderLibraryItem(item, 1, sent.r);
    expect(published.calls).toEqual(sent.calls);
    if (type === 'snapshot') {
      const [, , patterns, tempo] = published.calls[0] as [string, unknown, { patternNumber: number }[], number];
      expect([patterns.map((p) => p.patternNumber), tempo]).toEqual([[0], 240]);
    }
  });
});
