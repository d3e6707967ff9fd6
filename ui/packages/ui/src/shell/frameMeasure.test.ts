import { afterEach, describe, expect, it, vi } from 'vitest';
import { measureInFrame } from './frameMeasure';

describe('measureInFrame', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('runs every queued read of a frame before any write, in one frame, and drops a read taken back', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    const log: string[] = [];
    const job = (name: string, changed = true) => () => {
      log.push(`read ${name}`);
      return changed ? () => { log.push(`write ${name}`); } : undefined;
    };
    measureInFrame(job('shell'));
    measureInFrame(job('same', false));
    const takeBack = measureInFrame(job('gone'));
    measureInFrame(job('geometry'));
    takeBack();
    expect(frames).toHaveLength(1);
    frames.shift()!(0);
    expect(log).toEqual(['read shell', 'read same', 'read geometry', 'write shell', 'write geometry']);

    // A read queued after the frame ran asks for a frame of its own.
    measureInFrame(job('again'));
    expect(frames).toHaveLength(1);
  });
});
