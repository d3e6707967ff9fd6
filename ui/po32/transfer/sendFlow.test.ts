import { describe, expect, it } from 'vitest';
import { UserFacingError } from '../../packages/app-services/src/failures';
import type { TransferOutcome, TransferPlayback, TransferSound } from '@kestrine/app-services';
import { SendSession, clockText, dialogTexts, keysSent, replaceNote, sendChoice, type SendHost } from './sendFlow';

function fakeHost(render: () => Promise<Float32Array>): SendHost {
  return { selected: 2, patternNumber: 5, renderTransfer: () => render() };
}

/** The page's transfer player: records what it plays; the playing one ends, fails or moves as the test says. */
function fakePlayer() {
  let finish: ((outcome: TransferOutcome) => void) | null = null;
  let refuse: ((error: Error) => void) | null = null;
  const p = {
    sent: [] as string[],
    stops: 0,
    at: 0,
    play(id: string, sound: TransferSound): TransferPlayback {
      p.sent.push(id);
      const total = 'samples' in sound ? sound.samples.length / sound.sampleRate : 0;
      return {
        done: new Promise<TransferOutcome>((resolve, reject) => { finish = resolve; refuse = reject; }),
        stop: () => {
          p.stops++;
          finish?.({ ended: false, interrupted: false });
        },
        position: () => ({ at: p.at, total }),
      };
    },
    end: (outcome: TransferOutcome) => finish?.(outcome),
    fail: (error: Error) => refuse?.(error),
  };
  return p;
}

function clock(player = fakePlayer()) {
  const c = { now: 0, ticks: [] as (() => void)[], succeeded: 0 };
  return {
    c,
    player,
    deps: {
      player,
      succeeded: () => { c.succeeded++; },
      saveTransferWav: async (_s: Float32Array, name: string) => ({ receipt: `Saved ${name} to /home/me/Downloads. Play it into the PO-32 in receive mode (acc + sound).` }),
      now: () => c.now,
      setInterval: (fn: () => void) => c.ticks.push(fn),
      clearInterval: () => (c.ticks = []),
    },
  };
}

const whole = { ended: true, interrupted: false };
const tick = async () => new Promise((r) => setTimeout(r, 0));
const pcm = (seconds: number) => new Float32Array(Math.round(seconds * 44100));

describe('send choices and texts', () => {
  it.each([
    ['kit', { what: 'Kit', id: 'kit', slot: null, fileName: 'po32-kit.wav' }],
    ['sound', { what: 'Sound 3', id: 'sound-3', slot: 3, fileName: 'po32-inst-3.wav' }],
    ['pattern', { what: 'Pattern 5', id: 'pattern-5', slot: 5, fileName: 'po32-pattern-5.wav' }],
  ] as const)('%s', (kind, expected) => expect(sendChoice(kind, 3, 5)).toMatchObject(expected));

  it.each([[0, '0:00'], [3.99, '0:03'], [59.5, '0:59'], [61, '1:01'], [600, '10:00']])('%f s reads %s', (s, t) => expect(clockText(s)).toBe(t));

  it('notes what a send replaces', () => {
    expect(replaceNote('sound', 4)).toBe('This replaces sound 4 on the PO‑32. To send to another sound, select it in the Studio first.');
    expect(replaceNote('pattern', null)).toBeNull();
  });
});

describe('SendSession', () => {
  it('renders, plays with the time the output has reached every tick, and is done at the full length', async () => {
    const { c, deps, player } = clock();
    const s = new SendSession(fakeHost(async () => pcm(8)), deps);
    await s.open('kit');
    expect(dialogTexts(s.state!).header).toEqual(['Kit', 'Takes about 0:08']);
    const playing = s.play();
    expect(s.state!.phase).toBe('sending');
    // The wall clock ran on, the output did not get as far: the output tells.
    c.now = 9000;
    player.at = 2.6;
    c.ticks.forEach((f) => f());
    expect(dialogTexts(s.state!).eyebrow).toBe('Sending · 0:02');
    expect(keysSent(s.state!)).toBe(5);
    player.end(whole);
    await playing;
    expect(s.state).toMatchObject({ phase: 'done', elapsed: 8 });
    expect(dialogTexts(s.state!).title).toBe('Kit Sent');
    expect(player.sent).toEqual(['kit']);
    expect(c.succeeded).toBe(1);
  });

  it.each([
    ['played whole', whole, 'done', 'Kit Sent', "Play a few sounds on the PO‑32. If they're the new ones, it's in. If not, check receive mode and play it again.", 'Played in Full', 'DONE 0:08', 1],
    ['had a gap', { ended: true, interrupted: true }, 'interrupted', 'Transfer Interrupted', 'The sound was interrupted while sending, so the PO‑32 may have missed part of it. Send it again.', 'Interrupted', 'STOP', 0],
  ] as const)('a send whose output %s ends %s', async (_what, outcome, phase, title, subtitle, header, lcd, succeeded) => {
    const { c, deps, player } = clock();
    const s = new SendSession(fakeHost(async () => pcm(8)), deps);
    await s.open('kit');
    const playing = s.play();
    player.end(outcome);
    await playing;
    const t = dialogTexts(s.state!);
    expect([s.state!.phase, t.title, t.subtitle, t.header[1], t.lcd, c.succeeded]).toEqual([phase, title, subtitle, header, lcd, succeeded]);
  });

  it('a send that could not start fails in the dialog with the reason\'s text', async () => {
    const { c, deps, player } = clock();
    const s = new SendSession(fakeHost(async () => pcm(8)), deps);
    await s.open('kit');
    const playing = s.play();
    player.fail(new Error('no-sound-server'));
    await playing;
    expect(s.state).toMatchObject({ phase: 'failed', error: "I couldn't send the kit. Check your audio output is working and try again." });
    expect(c.succeeded).toBe(0);
  });

  it('Stop after 3 s shows Transfer Stopped at the time shown, 0:03', async () => {
    const { c, deps, player } = clock();
    const s = new SendSession(fakeHost(async () => pcm(20)), deps);
    await s.open('pattern');
    const playing = s.play();
    player.at = 3.2;
    c.ticks.forEach((f) => f());
    player.at = 4.1;
    s.stop();
    await playing;
    const t = dialogTexts(s.state!);
    expect([s.state!.phase, t.title, t.header[1], t.caption]).toEqual(['stopped', 'Transfer Stopped', 'Stopped at 0:03', 'Stopped at 0:03.']);
  });

  it('a render failure fails in the dialog: the user-facing text as written, else the first-person text', async () => {
    const s1 = new SendSession(fakeHost(() => Promise.reject(new UserFacingError('Pattern 5 is empty. Turn some steps on first.'))), clock().deps);
    await s1.open('pattern');
    expect(s1.state).toMatchObject({ phase: 'failed', error: 'Pattern 5 is empty. Turn some steps on first.' });
    expect(dialogTexts(s1.state!).title).toBe("Couldn't Send the Pattern");
    const s2 = new SendSession(fakeHost(() => Promise.reject(new Error('po32_render_kit: status -1'))), clock().deps);
    await s2.open('kit');
    expect(s2.state!.error).toBe("I couldn't send the kit. Check your audio output is working and try again.");
    const s3 = new SendSession(fakeHost(() => Promise.reject(new Error('boom'))), clock().deps);
    await s3.open('sound');
    expect(s3.state!.error).toBe("I couldn't send sound 3. Check your audio output is working and try again.");
  });

  it('drops a render that a close or a newer send overtook', async () => {
    let release!: (p: Float32Array) => void;
    const s = new SendSession(fakeHost(() => new Promise((r) => (release = r))), clock().deps);
    const first = s.open('kit');
    s.close();
    release(pcm(1));
    await first;
    expect(s.state).toBeNull();
    const second = s.open('sound');
    const stale = release;
    void s.open('pattern');
    stale(pcm(1));
    await second;
    await tick();
    expect(s.state).toMatchObject({ what: 'Pattern 5', pcm: null, rendering: true });
  });

  it('Export WAV keeps the receipt in the dialog; closing while sending stops the transfer', async () => {
    const { deps, player } = clock();
    const s = new SendSession(fakeHost(async () => pcm(2)), deps);
    await s.open('sound');
    await s.exportWav();
    expect(s.state!.receipt).toMatch(/^Saved po32-inst-3\.wav to /);
    const playing = s.play();
    s.close();
    await playing;
    expect(s.state).toBeNull();
    expect(player.stops).toBe(1);
  });
});
