// The Studio screen over loopback in headless Chromium, heard through a Web Audio probe:
// pads preview the synthesiser's hits, typed knobs and undo, a pattern written on the pads
// plays on time, Bounce writes its WAV, and a reload keeps the session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, openFirstScreen } from './harness.mjs';
import {
  downloadsOf, heardCount, heardSamples, heardSince, installAudioProbe, invokePo32, readWav, waitForFile, waitForSound,
} from './audioProbe.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';

const T = { timeout: 240000 };
const { houseKitSounds, houseKitNames } = await importUiModule('po32/kit/houseKit.ts');
const dsp = await importUiModule('packages/dsp/src/index.ts');
const { guessRoles, beatVoices } = await importUiModule('po32/makeABeat/index.ts');

const slider = (page, name) => page.getByRole('slider', { name, exact: true });
const button = (page, name) => page.getByRole('button', { name, exact: true });

// The longest gap between timer beats that overlaps [from, to] (ms, page clock).
function longestPause(beats, from, to) {
  let most = 0;
  for (let i = 1; i < beats.length; i++) {
    if (beats[i] < from || beats[i - 1] > to) continue;
    most = Math.max(most, beats[i] - beats[i - 1]);
  }
  return most;
}

async function typeInto(page, name, text, key = 'Enter') {
  const s = slider(page, name);
  await s.focus();
  await s.press('Enter');
  const input = page.getByRole('textbox', { name: `${name} value`, exact: true });
  await input.fill(text);
  await input.press(key);
}

test('Studio: House Kit, pads heard, typed knobs with undo, a written pattern on time, Bounce, reload', T, async (t) => {
  const app = await launchApp();
  try {
    await installAudioProbe(app.context);
    const page = await openFirstScreen(app);
    await page.setViewportSize({ width: 1400, height: 1000 });
    await page.getByTestId('studio').waitFor();

    await t.test('a fresh profile opens on the House Kit', async () => {
      assert.equal(await page.getByTestId('sequencer-pattern').textContent(), 'ptn 01');
      assert.equal(await page.getByTestId('sequencer-sound').textContent(), 'sound 01 · Kick · lane 1');
      const chain = await page.getByRole('list', { name: 'Chain' }).getByRole('button').allTextContents();
      assert.deepEqual(chain, ['01', '01', '02', '01', '03', '03', '01', '04']);
      assert.equal(await slider(page, 'Tempo').getAttribute('aria-valuetext'), '124 BPM');
      assert.equal(await button(page, 'Sound 01, step 1').getAttribute('aria-pressed'), 'true');
    });

    await t.test('a pad selects its sound and plays the synthesiser\'s hit through the master gain', async () => {
      const before = await heardCount(page);
      await button(page, 'Pad 3').click();
      const hit = await waitForSound(page, before);
      assert.equal(await page.getByTestId('sequencer-sound').textContent(), 'sound 03 · Snare · lane 3');
      const snare = houseKitSounds()[2];
      const { pcm } = await invokePo32(page, 'po32_synth_hit', { params: snare.left, velocity: 100, sampleRate: 44100 });
      assert.equal(hit.length, pcm.length);
      const samples = await heardSamples(page, hit.index);
      let diff = 0;
      for (let i = 0; i < pcm.length; i++) diff = Math.max(diff, Math.abs(samples[i] - pcm[i]));
      assert.ok(diff < 1e-6, `the heard hit differs from po32_synth_hit by ${diff}`);
      assert.ok(hit.toOutput && hit.gains.length >= 1, 'previews pass through the master gain');
    });

    await t.test('typed knob values, refused text, Escape, Undo and Redo', async () => {
      await button(page, 'Pad 1').click();
      const freq = slider(page, 'Freq');
      const start = await freq.getAttribute('aria-valuetext');
      assert.equal(start, '52 Hz');
      await typeInto(page, 'Freq', '1.26k');
      assert.equal(await freq.getAttribute('aria-valuetext'), '1.26 kHz');
      await typeInto(page, 'Freq', 'loud');
      assert.equal(await freq.getAttribute('aria-valuetext'), '1.26 kHz', 'text that fits no rule keeps the knob');
      await typeInto(page, 'Freq', '200', 'Escape');
      assert.equal(await freq.getAttribute('aria-valuetext'), '1.26 kHz', 'Escape cancels');
      // Enter twice without typing keeps the value.
      await freq.focus();
      await freq.press('Enter');
      await page.getByRole('textbox', { name: 'Freq value' }).press('Enter');
      assert.equal(await freq.getAttribute('aria-valuetext'), '1.26 kHz');
      await button(page, 'Undo').click();
      assert.equal(await freq.getAttribute('aria-valuetext'), start);
      await button(page, 'Redo').click();
      assert.equal(await freq.getAttribute('aria-valuetext'), '1.26 kHz');
      await typeInto(page, 'Tempo', '300');
      assert.equal(await slider(page, 'Tempo').getAttribute('aria-valuetext'), '240 BPM');
      await button(page, 'Undo').click();
      assert.equal(await slider(page, 'Tempo').getAttribute('aria-valuetext'), '124 BPM');
    });

    await t.test('a pattern written on the pads plays with its onsets on the audio clock', async () => {
      await button(page, 'pattern').click();
      await button(page, 'Pad 10').click();
      assert.equal(await page.getByTestId('sequencer-pattern').textContent(), 'ptn 10');
      await page.getByText('Pattern 10 is empty').waitFor();
      await button(page, 'sound').click();
      await button(page, 'Pad 1').click();
      await button(page, 'write').click();
      for (const pad of [1, 5, 9, 13]) await button(page, `Pad ${pad}`).click();
      await button(page, 'acc').click();
      await button(page, 'Pad 5').click();
      await button(page, 'write').click();
      for (const step of [1, 5, 9, 13]) assert.equal(await button(page, `Sound 01, step ${step}`).getAttribute('aria-pressed'), 'true');
      assert.equal(await button(page, 'Accent, step 5').getAttribute('aria-pressed'), 'true');
      // Without a chain, Play plays the current pattern.
      await button(page, 'Clear Chain').click();
      await page.getByText('No chain yet.', { exact: false }).waitFor();
      const before = await heardCount(page);
      // The page's own timer beats while it plays: where they stop, the page's thread (or the
      // whole process) was held up, and no look-ahead scheduler on that thread can run then.
      await page.evaluate(() => {
        window.__beats = [performance.now()];
        window.__beater = setInterval(() => window.__beats.push(performance.now()), 10);
      });
      await button(page, 'play').click();
      await page.waitForFunction((n) => window.__kestrineAudio.log.length >= n + 6, before, { timeout: 15000 });
      await button(page, 'play').click();
      const beats = await page.evaluate(() => {
        clearInterval(window.__beater);
        return window.__beats;
      });
      const hits = (await heardSince(page, before)).sort((a, b) => a.when - b.when);
      const step = 60 / 124 / 4;
      for (let i = 1; i < 6; i++) {
        const gap = hits[i].when - hits[i - 1].when;
        assert.ok(Math.abs(gap - 4 * step) < 1e-3, `onset ${i} came ${gap.toFixed(4)} s after the last, not ${(4 * step).toFixed(4)}`);
      }
      // Hits are placed ahead on the audio clock (25 ms ticks, 100 ms ahead): a hit placed after
      // its time is only excused when the page's timers were held up for longer than that margin
      // just before it was placed.
      for (const h of hits.slice(0, 6)) {
        if (h.when >= h.contextTime) continue;
        const late = h.contextTime - h.when;
        const held = longestPause(beats, h.wall - 1000 * late - 400, h.wall + 5);
        assert.ok(
          held >= 75,
          `hits are scheduled ahead on the audio clock: one for ${h.when.toFixed(3)} s was placed at ${h.contextTime.toFixed(3)} s, ` +
            `while the page's timers paused at most ${held.toFixed(0)} ms`,
        );
      }
      // Step 5 is accented: its hit is louder than step 1's by the accent gain.
      const plain = hits[0].gains[0];
      const accented = hits[1].gains[0];
      assert.ok(accented > plain, `accented gain ${accented} above plain ${plain}`);
    });

    await t.test('Bounce saves po32-bounce.wav in Downloads', async () => {
      const downloads = downloadsOf(app.profile);
      await button(page, 'Bounce').click();
      const path = await waitForFile(downloads, 'po32-bounce.wav');
      const wav = readWav(path);
      assert.deepEqual([wav.riff, wav.wave, wav.format, wav.channels, wav.sampleRate, wav.bits], ['RIFF', 'WAVE', 1, 1, 44100, 16]);
      // The pattern twice: 32 steps at 124 BPM.
      assert.ok(wav.samples.length >= Math.floor(32 * (60 / 124 / 4) * 44100), `${wav.samples.length} samples`);
      const peak = wav.samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
      assert.ok(peak > 0.5 && peak <= 0.99, `peak ${peak}`);
    });

    await t.test('a reload keeps the session', async () => {
      await page.waitForTimeout(1200);
      await page.reload();
      await page.getByTestId('studio').waitFor({ timeout: 30000 });
      assert.equal(await page.getByTestId('sequencer-pattern').textContent(), 'ptn 10');
      assert.equal(await button(page, 'Sound 01, step 13').getAttribute('aria-pressed'), 'true');
      assert.equal(await slider(page, 'Freq').getAttribute('aria-valuetext'), '1.26 kHz');
      assert.equal(await page.getByText('No chain yet.', { exact: false }).count(), 1);
    });

    await t.test('Make a Beat: auditions Beat 1 and saves it into the first empty pattern', async () => {
      await button(page, 'Make a Beat').first().click();
      const dialog = page.getByRole('dialog', { name: 'Make a Beat' });
      await dialog.waitFor();
      await dialog.getByText('Set 1', { exact: true }).waitFor();
      const before = await heardCount(page);
      await button(dialog, 'Beat 1').click();
      await waitForSound(page, before);
      await button(dialog, 'Save to Pattern 11').click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await page.getByTestId('sequencer-pattern').textContent(), 'ptn 11');
      await page.getByText('Saved Beat 1 to Pattern 11.').waitFor();
      // The same genre, seed, options and voices give the same beat.
      const voices = beatVoices(guessRoles(houseKitNames).roles);
      const beat = dsp.beatSet('house', voices, 1, { density: 0.5, fills: 0.3 })[0];
      const pattern = dsp.beatToPattern(beat);
      for (let sound = 1; sound <= 16; sound++) {
        for (let step = 0; step < 16; step++) {
          const on = pattern.lanes[(sound - 1) % 4][step].instrument === sound;
          const shown = await button(page, `Sound ${String(sound).padStart(2, '0')}, step ${step + 1}`).getAttribute('aria-pressed');
          assert.equal(shown, String(on), `sound ${sound}, step ${step + 1}`);
        }
      }
      assert.equal(await slider(page, 'Tempo').getAttribute('aria-valuetext'), '124 BPM');
    });
  } finally {
    await app.close();
  }
});
