import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeAudio } from '../../packages/app-services/src/audio/fakeAudio.test-support';

let fake: ReturnType<typeof installFakeAudio>;
// The first import transforms the whole module graph once; on a busy machine that alone can
// take longer than a test may.
beforeAll(async () => {
  installFakeAudio();
  await import('./transferPlayer');
  vi.unstubAllGlobals();
}, 120_000);
beforeEach(() => {
  vi.resetModules();
  fake = installFakeAudio();
});
afterEach(() => vi.unstubAllGlobals());

const flush = () => new Promise((r) => setTimeout(r, 0));

async function player() {
  const { createTransferPlayer } = await import('./transferPlayer');
  const silence = vi.fn();
  return { p: createTransferPlayer(silence), silence };
}

describe('transferPlayer', () => {
  it('a send with a stale generation returns false and plays nothing', async () => {
    const { p } = await player();
    const stale = p.request();
    p.request();
    expect(await p.send('kit', [1, 2], stale)).toBe(false);
    expect(FakeCount()).toBe(0);
  });

  it('plays, names what plays, and clears it at the end', async () => {
    const { p, silence } = await player();
    const seen: Array<string | null> = [];
    p.subscribe((id) => seen.push(id));
    const sent = p.send('kit', [0.5], p.generation);
    await flush();
    expect(p.current).toBe('kit');
    expect(silence).toHaveBeenCalled();
    fake.context().sources[0].end();
    expect(await sent).toBe(true);
    expect(p.current).toBeNull();
    expect(seen).toEqual(['kit', null]);
  });

  it('a later send overtakes an earlier one', async () => {
    const { p } = await player();
    const first = p.send('kit', [0.5]);
    await flush();
    const second = p.send('pattern-3', [0.5]);
    await flush();
    expect(await first).toBe(false);
    expect(p.current).toBe('pattern-3');
    fake.context().sources[1].end();
    expect(await second).toBe(true);
  });

  it('stop reports whether something was playing', async () => {
    const { p } = await player();
    expect(p.stop()).toBe(false);
    const sent = p.send('kit', [0.5]);
    await flush();
    const g = p.generation;
    expect(p.stop()).toBe(true);
    expect(p.generation).toBe(g + 1);
    expect(await sent).toBe(false);
    expect(p.current).toBeNull();
  });

  it('a playback failure stops the slot and is rethrown', async () => {
    const { p } = await player();
    // A rate the context refuses: createBuffer throws.
    const ctx = (await import('../../packages/app-services/src/audio/transferOutput')).transferAudioContext() as unknown as { createBuffer: () => never };
    ctx.createBuffer = () => { throw new Error('bad rate'); };
    await expect(p.send('kit', [0.5])).rejects.toThrow('bad rate');
    expect(p.current).toBeNull();
  });

  it('an output that could not start (the window with no sound server) frees the slot and is rethrown; an overtaken one says nothing', async () => {
    const refused = () => ({ done: Promise.reject(new Error('no sound server')), stop() {} });
    vi.doMock('@kestrine/app-services', async (importOriginal) => ({ ...(await importOriginal<object>()), playTransferPcm: refused }));
    try {
      const { p } = await player();
      const seen: Array<string | null> = [];
      p.subscribe((id) => seen.push(id));
      await expect(p.send('kit', [0.5])).rejects.toThrow('no sound server');
      expect([p.current, seen]).toEqual([null, ['kit', null]]);
      const overtaken = p.send('kit', [0.5]);
      p.stop();
      expect(await overtaken).toBe(false);
    } finally {
      vi.doUnmock('@kestrine/app-services');
    }
  });
});

function FakeCount(): number {
  return fake.context()?.sources.length ?? 0;
}
