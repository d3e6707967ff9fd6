import { describe, expect, it, vi } from 'vitest';
import { createTransferPlayer } from './transferPlayer';
import type { TransferOutcome, TransferPlayback } from './playback';

/** An output whose playbacks end when the test says, and count their stops. */
function fakeOutput() {
  const plays: Array<{ end(outcome: TransferOutcome): void; fail(error: Error): void; stops: number }> = [];
  const output = (): TransferPlayback => {
    let end!: (outcome: TransferOutcome) => void;
    let fail!: (error: Error) => void;
    const done = new Promise<TransferOutcome>((resolve, reject) => { end = resolve; fail = reject; });
    done.catch(() => {});
    const play = { end, fail, stops: 0 };
    plays.push(play);
    return {
      done,
      stop() {
        play.stops++;
        end({ ended: false, interrupted: false });
      },
      position: () => null,
    };
  };
  return { plays, output };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function player() {
  const silence = vi.fn();
  const out = fakeOutput();
  const p = createTransferPlayer(silence, out.output);
  const seen: Array<string | null> = [];
  p.subscribe((id) => seen.push(id));
  return { p, silence, seen, plays: out.plays };
}

describe('the transfer player', () => {
  it.each([
    ['played whole', (play: { end(o: TransferOutcome): void }) => play.end({ ended: true, interrupted: false })],
    ['interrupted', (play: { end(o: TransferOutcome): void }) => play.end({ ended: true, interrupted: true })],
    ['could not start', (play: { fail(e: Error): void }) => play.fail(new Error('no sound server'))],
  ] as const)('names what plays until it has %s, silencing the Studio once', async (_what, finish) => {
    const { p, silence, seen, plays } = player();
    const playback = p.play('kit', { samples: [0.5], sampleRate: 44100 });
    expect([p.current, silence.mock.calls.length]).toEqual(['kit', 1]);
    finish(plays[0] as never);
    await playback.done.catch(() => {});
    await settle();
    expect(p.current).toBeNull();
    expect(seen).toEqual(['kit', null]);
    expect(silence).toHaveBeenCalledTimes(1);
  });

  it('a new transfer stops the one playing: a restore stops a send', async () => {
    const { p, seen, plays } = player();
    const send = p.play('kit', { samples: [0.5], sampleRate: 44100 });
    const restore = p.play('po33-restore', { wav: new Uint8Array(44) });
    expect(plays[0].stops).toBe(1);
    expect(await send.done).toEqual({ ended: false, interrupted: false });
    await settle();
    // The stopped send's end does not clear the restore.
    expect(p.current).toBe('po33-restore');
    plays[1].end({ ended: true, interrupted: false });
    await restore.done;
    await settle();
    expect(seen).toEqual(['kit', 'po33-restore', null]);
  });

  it('stop answers whether something played, and stops it', async () => {
    const { p, plays } = player();
    expect(p.stop()).toBe(false);
    const send = p.play('kit', { samples: [0.5], sampleRate: 44100 });
    expect(p.stop()).toBe(true);
    expect([p.current, plays[0].stops]).toEqual([null, 1]);
    expect((await send.done).ended).toBe(false);
    expect(p.stop()).toBe(false);
  });

  it('an output that throws at once leaves nothing named as playing', () => {
    const silence = vi.fn();
    const p = createTransferPlayer(silence, () => { throw new Error('no context'); });
    expect(() => p.play('kit', { samples: [0.5], sampleRate: 44100 })).toThrow('no context');
    expect(p.current).toBeNull();
  });
});
