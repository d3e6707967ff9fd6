import { describe, expect, it } from 'vitest';
import { ReadsAhead } from './readsAhead';

describe('ReadsAhead', () => {
  it('hands an early read to its reader once, then reads anew', async () => {
    const reads = new ReadsAhead();
    let calls = 0;
    reads.start('session/studio', async () => `value ${++calls}`);
    reads.start('session/studio', async () => `value ${++calls}`);
    expect(calls).toBe(1);
    await expect(reads.take('session/studio')).resolves.toBe('value 1');
    expect(reads.take('session/studio')).toBeUndefined();
  });

  it('drops an early read when its key is written before the reader takes it', () => {
    const reads = new ReadsAhead();
    reads.start('session/studio', async () => 'before the write');
    reads.drop('session/studio');
    expect(reads.take('session/studio')).toBeUndefined();
  });

  it('keeps a failed early read for its reader to see, without an unhandled rejection', async () => {
    const reads = new ReadsAhead();
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    try {
      reads.start('session/studio', () => Promise.reject(new Error('storage gone')));
      await new Promise((r) => setTimeout(r, 0));
      expect(unhandled).toEqual([]);
      await expect(reads.take('session/studio')).rejects.toThrow('storage gone');
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
  });
});
