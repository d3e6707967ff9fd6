import { describe, expect, it } from 'vitest';
import { UserFacingError } from '../../packages/app-services/src/failures';
import { SendSession, clockText, dialogTexts, keysSent, replaceNote, sendChoice, type SendHost } from './sendFlow';

function fakeHost(render: () => Promise<Float32Array>) {
  let generation = 0;
  let finish: ((done: boolean) => void) | null = null;
  const sent: string[] = [];
  const host: SendHost & { sent: string[]; end(done: boolean): void } = {
    selected: 2,
    patternNumber: 5,
    renderTransfer: () => render(),
    requestTransfer: () => ++generation,
    sendTransferPcm: (id) => {
      sent.push(id);
      return new Promise((resolve) => (finish = resolve));
    },
    transferGaps: () => 0,
    stopTransfer: () => {
      generation++;
      finish?.(false);
    },
    sent,
    end: (done) => finish?.(done),
  };
  return host;
}

function clock() {
  const c = { now: 0, ticks: [] as (() => void)[] };
  return {
    c,
    deps: {
      saveTransferWav: async (_s: Float32Array, name: string) => ({ receipt: `Saved ${name} to /home/me/Downloads. Play it into the PO-32 in receive mode (acc + sound).` }),
      now: () => c.now,
      setInterval: (fn: () => void) => c.ticks.push(fn),
      clearInterval: () => (c.ticks = []),
    },
  };
}

const tick = async () => new Promise((r) => setTimeout(r, 0));
const pcm = (seconds: number) => new Float32Array(Math.round(seconds * 44100));

describe('send choices and texts', () => {
  it.each([
    ['kit', { what: 'Kit', id: 'kit', slot: null, fileName: 'po32-kit.wav' }],
    ['sound', { what: 'Sound 3', id: 'instrument-3', slot: 3, fileName: 'po32-inst-3.wav' }],
    ['pattern', { what: 'Pattern 5', id: 'pattern-5', slot: 5, fileName: 'po32-pattern-5.wav' }],
  ] as const)('%s', (kind, expected) => expect(sendChoice(kind, 3, 5)).toMatchObject(expected));

  it.each([[0, '0:00'], [3.99, '0:03'], [59.5, '0:59'], [61, '1:01'], [600, '10:00']])('%f s reads %s', (s, t) => expect(clockText(s)).toBe(t));

  it('notes what a send replaces', () => {
    expect(replaceNote('sound', 4)).toBe('This replaces sound 4 on the PO‑32. To send to another sound, select it in the Studio first.');
    expect(replaceNote('pattern', null)).toBeNull();
  });
});

describe('SendSession', () => {
  it('renders, plays with the elapsed time every tick, and is done at the full length', async () => {
    const host = fakeHost(async () => pcm(8));
    const { c, deps } = clock();
    const s = new SendSession(host, deps);
    await s.open('kit');
    expect(dialogTexts(s.state!).header).toEqual(['Kit', 'Takes about 0:08']);
    const playing = s.play();
    expect(s.state!.phase).toBe('sending');
    c.now = 2600;
    c.ticks.forEach((f) => f());
    expect(dialogTexts(s.state!).eyebrow).toBe('Sending · 0:02');
    expect(keysSent(s.state!)).toBe(5);
    host.end(true);
    await playing;
    expect(s.state).toMatchObject({ phase: 'done', elapsed: 8 });
    expect(dialogTexts(s.state!).title).toBe('Kit Sent');
    expect(host.sent).toEqual(['kit']);
  });

  it.each([
    [0, 'done', 'Kit Sent', "Play a few sounds on the PO‑32. If they're the new ones, it's in. If not, check receive mode and play it again.", 'Played in Full', 'DONE 0:08'],
    [2, 'interrupted', 'Transfer Interrupted', 'The sound was interrupted while sending, so the PO‑32 may have missed part of it. Send it again.', 'Interrupted', 'STOP'],
  ])('a send whose output had %i gap(s) ends %s', async (gaps, phase, title, subtitle, header, lcd) => {
    const host = { ...fakeHost(async () => pcm(8)), transferGaps: () => gaps };
    const s = new SendSession(host, clock().deps);
    await s.open('kit');
    const playing = s.play();
    host.end(true);
    await playing;
    const t = dialogTexts(s.state!);
    expect([s.state!.phase, t.title, t.subtitle, t.header[1], t.lcd]).toEqual([phase, title, subtitle, header, lcd]);
  });

  it('Stop after 3 s shows Transfer Stopped at 0:03', async () => {
    const host = fakeHost(async () => pcm(20));
    const { c, deps } = clock();
    const s = new SendSession(host, deps);
    await s.open('pattern');
    const playing = s.play();
    c.now = 3200;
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
    const host = fakeHost(() => new Promise((r) => (release = r)));
    const s = new SendSession(host, clock().deps);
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
    const host = fakeHost(async () => pcm(2));
    const s = new SendSession(host, clock().deps);
    await s.open('sound');
    await s.exportWav();
    expect(s.state!.receipt).toMatch(/^Saved po32-inst-3\.wav to /);
    const playing = s.play();
    s.close();
    await playing;
    expect(s.state).toBeNull();
  });
});
