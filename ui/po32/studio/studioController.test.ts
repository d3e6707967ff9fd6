import { describe, expect, it } from 'vitest';
import { StudioController } from './studioController';
import type { TransferPlayer } from '@kestrine/app-services';
import { MemoryStore, harness, playingThrough, settle, type Harness } from './__fixtures__/studioHarness';
import { emptyPattern, houseKitSounds } from '../kit';
import { BOUNCE_PEAK } from './bounce';
import { PAD_RENDER_DELAY_MS } from './studioPlayback';
import { SendSession } from '../transfer/sendFlow';

async function studio(h = harness()) {
  const s = new StudioController(h.deps);
  await s.load(new MemoryStore());
  return { s, h };
}

describe('undo and redo', () => {
  it('coalesces edits of one knob within 800 ms; another knob in between makes two steps', async () => {
    const { s, h } = await studio();
    const start = s.editing.oscDcy;
    s.updateParam('oscDcy', 0.1);
    h.clock.now += 400;
    s.updateParam('oscDcy', 0.2);
    h.clock.now += 700;
    s.updateParam('oscDcy', 0.3);
    expect(s.undo()).toBe(true);
    expect(s.editing.oscDcy).toBe(start);
    expect(s.canUndo).toBe(false);

    s.updateParam('oscDcy', 0.1);
    h.clock.now += 100;
    s.updateParam('level', 0.5);
    h.clock.now += 100;
    s.updateParam('oscDcy', 0.2);
    s.undo();
    expect(s.editing.oscDcy).toBe(0.1);
    s.undo();
    s.undo();
    expect([s.editing.oscDcy, s.canUndo, s.canRedo]).toEqual([start, false, true]);
    s.redo();
    expect(s.editing.oscDcy).toBe(0.1);
  });

  it('keeps the last 50 steps; a new change clears the redo list; restored state is not shared', async () => {
    const { s, h } = await studio();
    for (let i = 1; i <= 60; i++) {
      h.clock.now += 1000;
      s.setVoiceName(0, `n${i}`);
    }
    let undone = 0;
    while (s.undo()) undone++;
    expect([undone, s.voiceNames[0]]).toEqual([50, 'n10']);
    s.redo();
    s.setSwing(3);
    expect(s.canRedo).toBe(false);
    s.undo();
    const restored = s.kit[0].left;
    s.updateParam('level', 0.123);
    s.undo();
    expect(s.kit[0].left).not.toBe(restored);
    expect(restored.level).not.toBe(0.123);
  });

  it('an ended edit (a drag let go, a typed value) is a step of its own, however soon the next comes', async () => {
    const { s, h } = await studio();
    const start = s.editing.oscFreq;
    for (const v of [0.3, 0.1, 1]) {
      h.clock.now += 50;
      s.updateParam('oscFreq', v);
      s.endEdit();
    }
    const seen = [];
    while (s.undo()) seen.push(s.editing.oscFreq);
    expect(seen).toEqual([0.1, 0.3, start]);
  });

  it('a held drag stays one step however slowly it moves; the next drag is another', async () => {
    const { s, h } = await studio();
    const start = s.editing.oscDcy;
    for (const drag of [[0.2, 0.3, 0.4], [0.5, 0.6]]) {
      for (const v of drag) {
        h.clock.now += 2000;
        s.updateParam('oscDcy', v);
        s.holdEdit();
      }
      s.endEdit();
    }
    expect(s.undo()).toBe(true);
    expect(s.editing.oscDcy).toBe(0.4);
    expect(s.undo()).toBe(true);
    expect([s.editing.oscDcy, s.canUndo]).toEqual([start, false]);
  });

  it('view state is not undone', async () => {
    const { s } = await studio();
    s.setSelected(4);
    s.setVelocity(30);
    s.toggleMute(2);
    expect(s.canUndo).toBe(false);
  });
});

describe('editing', () => {
  it.each([
    { what: 'tempo 300 stores 240 on the current pattern', act: (s: StudioController) => s.setTempo(300), read: (s: StudioController) => [s.currentPattern.tempo, s.doc.tempo], want: [240, 124] },
    { what: 'tempo NaN stores 120', act: (s: StudioController) => s.setTempo(Number.NaN), read: (s: StudioController) => s.tempo, want: 120 },
    { what: 'swing 12.6 is clamped to 12', act: (s: StudioController) => s.setSwing(12.6), read: (s: StudioController) => s.swing, want: 12 },
    { what: 'velocity 0 becomes 1', act: (s: StudioController) => s.setVelocity(0), read: (s: StudioController) => s.velocity, want: 1 },
    { what: 'names are trimmed', act: (s: StudioController) => s.setVoiceName(2, '  Snap  '), read: (s: StudioController) => s.voiceNames[2], want: 'Snap' },
    { what: 'a 16-entry chain ignores appendToChain', act: (s: StudioController) => { s.replaceChain(new Array(16).fill(2)); s.appendToChain(3); }, read: (s: StudioController) => s.chain.length, want: 16 },
    { what: 'replaceChain refuses 0', act: (s: StudioController) => s.replaceChain([1, 0]), read: (s: StudioController) => s.chain, want: [1, 1, 2, 1, 3, 3, 1, 4] },
    { what: 'fill only where the sound plays', act: (s: StudioController) => { s.setStepFill(0, 1, 4); s.setStepFill(0, 0, 4.4); }, read: (s: StudioController) => [s.lanes[0][0].fill, s.lanes[0][1].fill], want: [4, 1] },
    { what: 'step morph is clamped', act: (s: StudioController) => s.setStepMorph(0, 4, 1.5), read: (s: StudioController) => s.lanes[0][4].morph, want: 1 },
  ])('$what', async ({ act, read, want }) => {
    const { s } = await studio();
    act(s);
    expect(read(s)).toEqual(want);
  });

  it('editing the B end once the fader passes half way; a frequency edit forgets the pitch', async () => {
    const { s } = await studio();
    s.updatePitch(2);
    expect(s.instrument.pitch).toBe(2);
    s.setMorph(0.5);
    expect(s.endpoint).toBe('right');
    s.updateParam('level', 0.4);
    expect([s.instrument.right.level, s.instrument.pitch]).toEqual([0.4, 2]);
    s.updateParam('eqFreq', 0.4);
    expect(s.instrument.pitch).toBeUndefined();
  });

  it('toggling a stacked sound reports on the status line', async () => {
    const { s } = await studio();
    s.setPatternNumber(10);
    s.toggleStep(0, 6);
    s.toggleStep(4, 6);
    expect(s.status).toBe('Step 7: sound 5 plays; sound 1 waits under it.');
    expect([s.grid[0][6], s.grid[4][6]]).toEqual([false, true]);
    s.toggleStep(4, 6);
    expect(s.status).toBe('Step 7: sound 1 plays again.');
  });

  it('randomise leaves locked groups and keeps the level loud', async () => {
    const { s, h } = await studio();
    const values = [0.25, 0.9];
    let i = 0;
    h.deps.random = () => values[i++ % 2];
    const before = { ...s.editing };
    s.randomizeEndpoint(['Noise']);
    expect(s.editing.nfilFrq).toBe(before.nfilFrq);
    expect(s.editing.oscWave).not.toBe(before.oscWave);
    expect(s.editing.level).toBeGreaterThanOrEqual(0.6);
  });
});

describe('undo functions put things back only while unchanged', () => {
  it.each([
    { what: 'clear pattern', act: (s: StudioController) => s.clearCurrentPattern()!, change: (s: StudioController) => s.toggleStep(0, 1), read: (s: StudioController) => s.patternFilled[0] },
    { what: 'clear chain', act: (s: StudioController) => s.clearChain()!, change: (s: StudioController) => s.appendToChain(2), read: (s: StudioController) => s.chain.length },
    { what: 'remove chain entry', act: (s: StudioController) => s.removeChainEntry(0)!, change: (s: StudioController) => s.moveChainEntry(0, 1), read: (s: StudioController) => s.chain.join() },
    { what: 'copy to', act: (s: StudioController) => s.copyCurrentPatternTo(12)!, change: (s: StudioController) => { s.setPatternNumber(12); s.toggleStep(0, 5); }, read: (s: StudioController) => s.isPatternEmpty(12) },
  ])('$what', async ({ act, change, read }) => {
    const first = await studio();
    const before = read(first.s);
    const undo = act(first.s);
    expect(read(first.s)).not.toEqual(before);
    expect(undo()).toBe(true);
    expect(read(first.s)).toEqual(before);

    const second = await studio();
    const undo2 = act(second.s);
    change(second.s);
    const changed = JSON.stringify(second.s.doc);
    expect(undo2()).toBe(false);
    expect(JSON.stringify(second.s.doc)).toBe(changed);
  });

  it('an empty pattern gives no clear undo', async () => {
    const { s } = await studio();
    s.setPatternNumber(11);
    expect(s.clearCurrentPattern()).toBeNull();
  });
});

describe('sending from the Studio', () => {
  it('an empty pattern 3 says so in the send dialog and sends nothing', async () => {
    const { s, h } = await studio();
    s.setPatternNumber(3);
    s.clearCurrentPattern();
    const dialog = new SendSession(s, { player: h.deps.transfers as TransferPlayer, succeeded: () => {}, saveTransferWav: async () => 'cancelled', now: () => 0, setInterval: () => 0, clearInterval: () => {} });
    await dialog.open('pattern');
    expect(dialog.getState()).toMatchObject({ phase: 'failed', error: 'Pattern 3 is empty. Turn some steps on first.' });
    expect(h.rendered).toEqual([]);
    expect(h.sent).toEqual([]);
  });

  it.each([
    [false, 'done', 1],
    [true, 'interrupted', 0],
  ])('the send dialog over the Studio: an output interrupted %s ends %s', async (interrupted, phase, reviews) => {
    let asked = 0;
    const player = playingThrough([], { ended: true, interrupted });
    const h = harness({ transfers: player });
    const { s } = await studio(h);
    const dialog = new SendSession(s, { player, succeeded: () => void asked++, saveTransferWav: async () => 'cancelled', now: () => 0, setInterval: () => 0, clearInterval: () => {} });
    await dialog.open('kit');
    await dialog.play();
    expect(dialog.getState()?.phase).toBe(phase);
    expect(asked).toBe(reviews);
  });

  it('exports a pattern WAV under its name with the receipt', async () => {
    const { s, h } = await studio();
    s.setPatternNumber(2);
    await s.exportTransferWav('pattern');
    expect(h.toasts).toEqual([{ id: 'transfer-wav-export', text: 'Saved po32-pattern-2.wav.', state: 'done' }]);
    expect(s.status).toBe('');
  });

  it('pressing Play while a transfer plays stops it and says "Transfer stopped."', async () => {
    const h = harness();
    const { s } = await studio(h);
    const player = h.deps.transfers as TransferPlayer;
    void player.play('kit', { samples: new Float32Array(4), sampleRate: 44100 });
    expect(player.current).toBe('kit');
    const playing = s.togglePlay();
    expect(player.current).toBeNull();
    await playing;
    expect(s.isPlaying).toBe(true);
    expect(s.status).toBe('Transfer stopped.');
    expect(h.logs.join()).not.toContain('error');
    s.stopPattern();
  });

  it('a preview while a transfer plays asks to stop it and plays nothing', async () => {
    const h = harness();
    const { s } = await studio(h);
    void (h.deps.transfers as TransferPlayer).play('kit', { samples: new Float32Array(4), sampleRate: 44100 });
    await s.previewVoice(3);
    expect(s.status).toBe('Stop the transfer to hear previews.');
    expect(h.audio.previews).toEqual([]);
  });

  it('a pad preview plays the morphed sound at the Studio velocity, cached the second time', async () => {
    const h = harness();
    const { s } = await studio(h);
    s.setVelocity(90);
    s.setMorph(0.25);
    await s.previewVoice(1);
    await s.previewVoice(1);
    const kick = houseKitSounds()[1];
    expect(h.synthCalls).toHaveLength(1);
    expect(h.synthCalls[0].velocity).toBe(90);
    expect(h.synthCalls[0].params.level).toBeCloseTo(kick.left.level + (kick.right.level - kick.left.level) * 0.25, 12);
    expect(h.audio.previews).toHaveLength(2);
    await s.previewVoice(1, true);
    expect(h.synthCalls[1].velocity).toBe(127);
  });
});

describe('bounce from the Studio', () => {
  it('saves "po32-bounce.wav" with the receipt for 10 s', async () => {
    const h = harness();
    const { s } = await studio(h);
    await s.bounce();
    await settle();
    expect(h.toasts).toEqual([{ id: 'studio-save', text: 'Saved po32-bounce.wav to /home/u/Downloads.', state: 'done' }]);
  });
});

describe('playback of the Studio', () => {
  async function playingStudio() {
    const h = harness();
    const { s } = await studio(h);
    s.replaceChain([]);
    await s.togglePlay();
    await settle(30);
    return { s, h };
  }

  it('a knob drag re-renders the sound 90 ms later, once its hits have a stand-in', async () => {
    const { s, h } = await playingStudio();
    const before = h.synthCalls.length;
    s.setSelected(0);
    s.updateParam('oscDcy', 0.2);
    s.updateParam('oscDcy', 0.25);
    await settle(30);
    expect(h.synthCalls.length).toBe(before);
    h.timers.advance(89);
    await settle(30);
    expect(h.synthCalls.length).toBe(before);
    h.timers.advance(1);
    await settle(30);
    const fresh = h.synthCalls.slice(before);
    expect(fresh.length).toBeGreaterThan(0);
    expect(fresh.every((c) => c.params.oscDcy === 0.25)).toBe(true);
    s.stopPattern();
  });

  it('Stop during the render drops the late hits and starts nothing', async () => {
    const h = harness();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const synth = h.deps.synthHit;
    h.deps.synthHit = async (p, v) => {
      await gate;
      return synth(p, v);
    };
    const { s } = await studio(h);
    const play = s.togglePlay();
    expect([s.isPlaying, s.status]).toEqual([true, 'Rendering sounds...']);
    s.stopPattern();
    expect([s.isPlaying, s.status]).toEqual([false, '']);
    release();
    await play;
    h.timers.advance(1000);
    expect(h.audio.voices).toEqual([]);
    expect(s.isPlaying).toBe(false);
  });

  it('a render failure shows the Play text: the app one under the shell, else the browser one', async () => {
    for (const [inShell, text] of [[true, "I couldn't make the sounds. Try again."], [false, 'Play needs the app, not the browser.']] as const) {
      const h = harness({ synthHit: async () => { throw new Error('po32_synth_hit: bad'); }, inDesktopShell: () => inShell });
      const { s } = await studio(h);
      await s.togglePlay();
      expect([s.status, s.statusFailed, s.isPlaying]).toEqual([text, true, false]);
    }
  });

  it('an audition starts playback when stopped, and clearing it stops what it started', async () => {
    const h = harness();
    const { s } = await studio(h);
    const beat = { pattern: s.patterns[4], tempo: 100, swing: 6 };
    s.auditionBeat(beat, [s.patterns[5]]);
    await settle(30);
    expect(s.isPlaying).toBe(true);
    h.timers.advance(2500);
    // Hip Hop's rim shot on step 15 (odd): 15 steps of 0.15 s plus a quarter step of swing.
    const times = [...new Set(h.audio.voices.map((v) => Math.round((v.when - h.audio.voices[0].when) * 1e6) / 1e6))];
    expect(times).toContain(0.3);
    expect(times).toContain(2.2875);
    s.auditionBeat(null);
    expect(s.isPlaying).toBe(false);
  });

  it('the loop preview plays the current sound once a beat and stops playback when turned on', async () => {
    const { s, h } = await playingStudio();
    s.setLoopPreview(true);
    expect(s.isPlaying).toBe(false);
    await settle(30);
    const beatMs = 60000 / s.tempo;
    h.timers.advance(beatMs * 3 + 1);
    await settle(30);
    expect(h.audio.previews.length).toBe(4);
    s.setLoopPreview(false);
    h.timers.advance(beatMs * 3);
    await settle(30);
    expect(h.audio.previews.length).toBe(4);
  });
});

describe('what playback leaves and gives', () => {
  /** Steps through playback until the editor shows pattern `n`. */
  function runUntilPattern(s: StudioController, h: Harness, n: number) {
    for (let i = 0; i < 200 && s.patternNumber !== n; i++) h.timers.advance(25);
    expect(s.patternNumber).toBe(n);
  }

  it('Stop returns the editor from the chain\'s pattern to the one being edited, unless the user picked one', async () => {
    for (const pick of [null, 3]) {
      const h = harness();
      const { s } = await studio(h);
      s.replaceChain([1, 2]);
      s.setPatternNumber(1);
      await s.togglePlay();
      await settle(30);
      runUntilPattern(s, h, 2);
      if (pick !== null) s.setPatternNumber(pick);
      await s.togglePlay();
      expect([s.isPlaying, s.patternNumber]).toEqual([false, pick ?? 1]);
    }
  });

  /** The loudest moment of what the sequencer played, through its mix gain. */
  function playedPeak(h: Harness): number {
    const sums = new Map<number, number>();
    for (const v of h.audio.voices) sums.set(v.when, (sums.get(v.when) ?? 0) + v.buffer[0] * v.gain);
    return Math.max(...sums.values()) * h.audio.mixGain;
  }

  it.each([
    { what: 'four full-level accented hits at once are brought down to the bounce\'s peak', sounds: [0, 1, 2, 3], peak: BOUNCE_PEAK },
    { what: 'a single hit keeps its level', sounds: [2], peak: 1 },
  ])('$what', async ({ sounds, peak }) => {
    const h = harness();
    const { s } = await studio(h);
    s.replaceChain([]);
    s.setPatternNumber(12);
    for (const i of sounds) {
      s.setSelected(i);
      s.updateParam('level', 1);
      s.toggleStep(i, 0);
    }
    s.toggleAccent(0);
    await s.togglePlay();
    await settle(30);
    h.timers.advance(500);
    await settle(30);
    expect(playedPeak(h)).toBeCloseTo(peak, 6);
    s.stopPattern();
  });

  it('renders every pad\'s hit ahead after loading, and only the edited sound again after an edit', async () => {
    const h = harness();
    const { s } = await studio(h);
    s.setVelocity(90);
    h.timers.advance(PAD_RENDER_DELAY_MS);
    await settle(60);
    expect(h.synthCalls.length).toBe(16);
    expect(h.synthCalls.every((c) => c.velocity === 90)).toBe(true);
    // A hit made ahead starts within the press itself, before anything else the press queued.
    const pressed = s.previewVoice(9);
    expect([h.synthCalls.length, h.audio.previews.length]).toEqual([16, 1]);
    await pressed;
    s.setSelected(4);
    s.updateParam('oscDcy', 0.33);
    h.timers.advance(PAD_RENDER_DELAY_MS);
    await settle(60);
    expect(h.synthCalls.slice(16).map((c) => c.params.oscDcy)).toEqual([0.33]);
  });
});

describe('loading a decoded transfer', () => {
  const params = { ...houseKitSounds()[0].left, level: 0.2 };
  const both = Array.from({ length: 16 }, (_, i) => [0, 1].map((side) => ({ instrument: i + 1, side, params }))).flat();
  const state = { tempo: 100, swingTimes12: 2, patternNumbers: [1], morphBytes: [] };
  const pattern = { patternNumber: 1, steps: [{ step: 0, instrument: 1, fillRate: 1, accent: false, morph: null }] };

  it.each([
    { what: 'all 16 sounds and a pattern with the timing', decode: { patches: both, patterns: [pattern], state }, toast: ['Loaded 16 sounds and 1 pattern into the Studio, and the timing came through.', 'done'] },
    { what: 'all 16 sounds and a pattern', decode: { patches: both, patterns: [pattern], state: null }, toast: ['Loaded 16 sounds and 1 pattern into the Studio.', 'done'] },
    { what: 'some sounds and patterns', decode: { patches: both.slice(0, 5), patterns: [pattern, pattern], state: null }, toast: ['Loaded 2 of 16 sounds and 2 patterns into the Studio. The rest keep their Studio settings.', 'partial'] },
    { what: 'some sounds, a pattern and the timing', decode: { patches: both.slice(0, 5), patterns: [pattern], state }, toast: ['Loaded 2 of 16 sounds and 1 pattern into the Studio, and the timing came through. The rest keep their Studio settings.', 'partial'] },
    { what: 'patches only', decode: { patches: both.slice(0, 3), patterns: [], state: null }, toast: ['Loaded 2 sounds from the recording into the Studio.', 'done'] },
    { what: 'nothing', decode: { patches: [], patterns: [], state: null }, toast: ["I found no PO-32 sounds in that recording. The Studio hasn't changed.", 'failed'] },
  ])('$what', async ({ decode, toast }) => {
    const { s, h } = await studio();
    s.loadDecodeIntoKit({ packetCount: 1, done: true, recovery: null, ...decode } as never);
    expect(h.toasts.map((t) => [t.text, t.state])).toEqual([toast]);
  });

  // A transfer replaces what it carries: its sounds' ends, its patterns, and the chain, tempo
  // and swing only when it carries the state; everything else keeps the Studio's.
  const stepsOf = (n: number) => [{ step: n % 16, instrument: 1 + (n % 4), fillRate: 2, accent: n % 2 === 0, morph: null }];
  const received = (n: number) => ({ patternNumber: n, steps: n === 15 ? [] : stepsOf(n) });
  const allPatterns = Array.from({ length: 16 }, (_, n) => received(n));
  const timing = { tempo: 98, swingTimes12: 3, patternNumbers: [4, 4, 0], morphBytes: [] };
  it.each([
    { what: 'pattern 5 alone', decode: { patches: [], patterns: [received(4)], state: null } },
    { what: 'pattern 5 with the state', decode: { patches: [], patterns: [received(4)], state: timing } },
    { what: 'sound 3 B and pattern 2', decode: { patches: [{ instrument: 3, side: 1, params }], patterns: [received(1)], state: null } },
    { what: 'the state alone', decode: { patches: [], patterns: [], state: timing } },
    { what: 'sounds alone', decode: { patches: both.slice(2, 6), patterns: [], state: null } },
    { what: 'a whole backup', decode: { patches: both, patterns: allPatterns, state: timing } },
  ])('$what replaces only what it carries, undone in one step', async ({ decode }) => {
    const { s } = await studio();
    s.setSelected(1);
    s.updatePitch(2);
    s.setVoiceName(0, 'Mine');
    const before = s.getSnapshot(false);
    s.loadDecodeIntoKit({ packetCount: 1, done: true, recovery: null, ...decode } as never);

    const want = structuredClone(before);
    for (const patch of decode.patches) {
      const sound = want.instruments[patch.instrument - 1];
      sound[patch.side === 0 ? 'left' : 'right'] = { ...patch.params };
      delete sound.pitch;
    }
    for (const dp of decode.patterns) {
      const p = emptyPattern();
      for (const st of dp.steps) {
        p.lanes[(st.instrument - 1) % 4][st.step] = { instrument: st.instrument, fill: st.fillRate, morph: null };
        p.accents[st.step] = st.accent;
      }
      want.patterns[dp.patternNumber] = { patternNumber: dp.patternNumber, ...p };
    }
    if (decode.state) {
      Object.assign(want, { patternChain: decode.state.patternNumbers, tempo: decode.state.tempo, swing: decode.state.swingTimes12 });
    }
    expect(s.getSnapshot(false)).toEqual(want);
    s.undo();
    expect(s.getSnapshot(false)).toEqual(before);
  });

  // The Studio's own pattern 1 has a tempo of its own, so staying on it would show and play that.
  it.each([
    { what: 'pattern 5 alone stays on the pattern shown', decode: { patches: [], patterns: [received(4)], state: null }, opened: 3, tempo: 'own' },
    { what: 'a whole backup opens the first pattern of its chain', decode: { patches: both, patterns: allPatterns, state: timing }, opened: 5, tempo: 98 },
    { what: 'the state alone opens the first pattern of its chain', decode: { patches: [], patterns: [], state: { ...timing, patternNumbers: [6, 0] } }, opened: 7, tempo: null },
    { what: 'the state with its patterns opens the first pattern of its chain', decode: { patches: [], patterns: [received(6), received(9)], state: { ...timing, patternNumbers: [9, 6] } }, opened: 10, tempo: 98 },
  ])('$what', async ({ decode, opened, tempo }) => {
    const { s } = await studio();
    s.setPatternNumber(3);
    s.setTempo(131);
    s.loadDecodeIntoKit({ packetCount: 1, done: true, recovery: null, ...decode } as never);
    expect(s.patternNumber).toBe(opened);
    if (tempo !== null) expect(s.tempo).toBe(tempo === 'own' ? 131 : tempo);
  });

  it('patches alone replace their ends as one undo step and forget the pitch', async () => {
    const { s } = await studio();
    s.updatePitch(3);
    s.loadDecodeIntoKit({ packetCount: 1, done: true, recovery: null, patches: [{ instrument: 1, side: 1, params }], patterns: [], state: null });
    expect([s.kit[0].right.level, s.kit[0].pitch, s.kit[0].left.level]).toEqual([0.2, undefined, houseKitSounds()[0].left.level]);
    s.undo();
    expect(s.kit[0].pitch).toBe(3);
  });
});
