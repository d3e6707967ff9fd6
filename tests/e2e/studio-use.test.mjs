// The Studio as a musician uses it, in headless Chromium: every sequencer row reached with
// the wheel at the window's sizes, the chain played without clipping the output, knob value
// boxes in the shown unit, one undo step per edit, Stop back on the edited pattern, pads
// that stay put under the pointer and play hits rendered ahead.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, openFirstScreen, settledBox } from './harness.mjs';
import { OUTPUT_TAP, heard, heardCount, installAudioProbe, outputSince, waitForOutputPast, waitForSound } from './audioProbe.mjs';

const T = { timeout: 300000 };
const slider = (page, name) => page.getByRole('slider', { name, exact: true });
const button = (page, name) => page.getByRole('button', { name, exact: true });
const ROWS = [...Array.from({ length: 16 }, (_, i) => `Sound ${String(i + 1).padStart(2, '0')}, step 1`), 'Accent, step 1'];

/** Turns the wheel over the page, as a user would, until the control is whole on screen and on top; answers its centre. */
async function wheelTo(page, locator) {
  const handle = await locator.elementHandle();
  const size = page.viewportSize();
  await page.mouse.move(size.width / 2, size.height / 2);
  for (let turn = 0; turn < 40; turn++) {
    const spot = await handle.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const hit = document.elementFromPoint(x, y);
      const shown = r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth && hit !== null && el.contains(hit);
      return { x, y, top: r.top, shown, below: r.top > innerHeight / 2 };
    });
    if (spot.shown) return spot;
    await page.mouse.wheel(0, spot.below ? 240 : -240);
    const moved = await handle.evaluate((el, top) => new Promise((resolve) => {
      let frames = 0;
      const check = () => {
        if (el.getBoundingClientRect().top !== top) resolve(true);
        else if (++frames > 30) resolve(false);
        else requestAnimationFrame(check);
      };
      check();
    }), spot.top);
    if (!moved) throw new Error(`the wheel does not bring "${await locator.getAttribute('aria-label')}" into view (it stays at y ${spot.top.toFixed(0)} in a ${size.height} px window)`);
  }
  throw new Error('still not in view after 40 turns of the wheel');
}

const boxesMeet = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

async function typeInto(page, name, text) {
  await slider(page, name).focus();
  await slider(page, name).press('Enter');
  const input = page.getByRole('textbox', { name: `${name} value`, exact: true });
  await input.fill(text);
  await input.press('Enter');
}

test('Studio in use: fits its window, clean live mix, value boxes, undo steps, Stop, pads', T, async (t) => {
  const app = await launchApp();
  const synthRequests = [];
  const finished = [];
  try {
    await installAudioProbe(app.context);
    await app.context.addInitScript(OUTPUT_TAP);
    app.page.on('request', (r) => {
      if (r.url().includes('po32_synth_hit')) synthRequests.push(r.url());
    });
    app.page.on('requestfinished', (r) => {
      if (r.url().includes('po32_synth_hit')) finished.push(r.url());
    });
    const page = await openFirstScreen(app);
    await page.setViewportSize({ width: 1400, height: 1000 });
    await page.getByTestId('studio').waitFor();

    await t.test('the first pad tap takes the hint away without moving the pads under the pointer', async () => {
      const hint = page.getByTestId('studio-first-hint');
      await hint.waitFor();
      const pad = button(page, 'Pad 6');
      const before = await settledBox(pad);
      await page.mouse.click(before.x + before.width / 2, before.y + before.height / 2);
      await hint.waitFor({ state: 'detached' });
      // A pressed pad dips by a pixel for its minimum lit time; the layout is what must not move.
      await page.locator('button[aria-label="Pad 6"]:not([data-pressed])').waitFor();
      const after = await pad.boundingBox();
      assert.deepEqual([after.x, after.y], [before.x, before.y], 'the pad moved when the hint went');
      const under = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.getAttribute('aria-label'), [before.x + before.width / 2, before.y + before.height / 2]);
      assert.equal(under, 'Pad 6');
    });

    await t.test('the pads\' hits are rendered ahead: pressing each pad asks the synthesiser nothing', async () => {
      for (let i = 0; i < 300 && finished.length < 16; i++) await page.waitForTimeout(100);
      assert.ok(finished.length >= 16, `${finished.length} hits rendered after loading`);
      const rendered = synthRequests.length;
      for (let pad = 1; pad <= 16; pad++) {
        const before = await heardCount(page);
        await button(page, `Pad ${pad}`).click();
        await waitForSound(page, before);
      }
      assert.equal(synthRequests.length, rendered, 'a pad press rendered its hit instead of playing the one made ahead');
    });

    await t.test('a knob\'s value box opens on, and takes, the value in the unit shown', async () => {
      await button(page, 'Pad 1').click();
      await typeInto(page, 'Freq', '590');
      assert.equal(await slider(page, 'Freq').getAttribute('aria-valuetext'), '590 Hz');
      await button(page, 'Edit Freq value').click();
      const input = page.getByRole('textbox', { name: 'Freq value', exact: true });
      assert.equal(await input.inputValue(), '590 Hz');
      await input.press('Enter');
      assert.equal(await slider(page, 'Freq').getAttribute('aria-valuetext'), '590 Hz', 'committing the box untouched keeps the value');
      await typeInto(page, 'Freq', '20k');
      await button(page, 'Edit Freq value').click();
      assert.equal(await input.inputValue(), '20.00 kHz');
      await input.press('Escape');
    });

    await t.test('each typed value and each drag is one undo step, however close together', async () => {
      const freq = slider(page, 'Freq');
      await typeInto(page, 'Freq', '590');
      await typeInto(page, 'Freq', '80');
      await typeInto(page, 'Freq', '20k');
      await button(page, 'Undo').click();
      assert.equal(await freq.getAttribute('aria-valuetext'), '80 Hz');
      await button(page, 'Undo').click();
      assert.equal(await freq.getAttribute('aria-valuetext'), '590 Hz');
      // One drag of several moves is one step, and the next drag another.
      const box = await freq.boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      const drag = async (dy) => {
        await page.mouse.move(x, y);
        await page.mouse.down();
        for (let i = 1; i <= 5; i++) await page.mouse.move(x, y + (dy * i) / 5);
        await page.mouse.up();
      };
      await drag(-30);
      const afterFirst = await freq.getAttribute('aria-valuetext');
      await drag(-30);
      assert.notEqual(await freq.getAttribute('aria-valuetext'), afterFirst);
      await button(page, 'Undo').click();
      assert.equal(await freq.getAttribute('aria-valuetext'), afterFirst);
      await button(page, 'Undo').click();
      assert.equal(await freq.getAttribute('aria-valuetext'), '590 Hz');
    });

    await t.test('the chain plays without going over full scale, while a single pad hit keeps its level', async () => {
      const single = await heardCount(page);
      const tapped = await page.evaluate(() => window.__kestrineOutput.frames.length);
      await button(page, 'Pad 3').click();
      const hit = await waitForSound(page, single);
      // The hit's own peak through its gains, as the output heard it.
      await waitForOutputPast(page, hit, 0.6);
      const hitOut = Math.max(...await outputSince(page, tapped));
      const expected = hit.peak * hit.gains.reduce((a, g) => a * g, 1);
      // Within 0.1 dB: the hit is resampled to the output's rate, which moves its peak a
      // little with where it starts between samples; the mix's headroom would take decibels.
      assert.ok(Math.abs(hitOut / expected - 1) < 0.012, `a single hit peaks at ${hitOut.toFixed(4)} at the output, its own level is ${expected.toFixed(4)}`);

      const from = await page.evaluate(() => window.__kestrineOutput.frames.length);
      await button(page, 'play').click();
      // About 6 s of the demo chain: 50 frames of 20 ms a second.
      await page.waitForFunction((n) => window.__kestrineOutput.frames.length > n + 300, from, { timeout: 60000 });
      await button(page, 'play').click();
      const frames = await outputSince(page, from);
      const peak = Math.max(...frames);
      const over = frames.filter((p) => p > 1).length;
      assert.ok(peak > 0.3, `the chain was heard (peak ${peak})`);
      assert.ok(peak <= 1, `the live chain peaks at ${peak.toFixed(3)} (${(20 * Math.log10(peak)).toFixed(1)} dBFS); ${over} of ${frames.length} frames over full scale`);
      // The level of the chain's own hits is untouched: only the mix's gain gives the headroom.
      const hits = (await heard(page)).filter((e) => e.index > hit.index);
      assert.ok(hits.length > 10 && hits.every((e) => [0.7, 1].some((g) => Math.abs(e.gains[0] - g) < 1e-6)), 'each hit keeps its plain or accent gain');
    });

    await t.test('Stop while the chain is on pattern 02 returns the editor to the pattern being edited', async () => {
      await page.getByTestId('sequencer-pattern').filter({ hasText: 'ptn 01' }).waitFor();
      await button(page, 'play').click();
      await page.getByTestId('sequencer-pattern').filter({ hasText: 'ptn 02' }).waitFor({ timeout: 30000 });
      await button(page, 'play').click();
      await page.getByTestId('sequencer-pattern').filter({ hasText: 'ptn 01' }).waitFor({ timeout: 5000 });
    });

    for (const size of [{ width: 1200, height: 700 }, { width: 1600, height: 981 }, { width: 400, height: 800 }]) {
      await t.test(`at ${size.width} x ${size.height} the wheel reaches every sequencer row and each takes a click`, async () => {
        await page.setViewportSize(size);
        await page.getByTestId('studio').waitFor();
        for (const name of ROWS) {
          const step = button(page, name);
          const was = await step.getAttribute('aria-pressed');
          const spot = await wheelTo(page, step);
          await page.mouse.click(spot.x, spot.y);
          assert.notEqual(await step.getAttribute('aria-pressed'), was, `${name} did not take the click`);
          await page.mouse.click(spot.x, spot.y);
        }
        if (size.width === 400) {
          const section = page.locator('.po32-Sequencer');
          const heading = await section.getByRole('heading', { name: 'Sequencer' }).boundingBox();
          for (const tool of ['Make a Beat', 'Duplicate', 'Copy To', 'Clear Pattern', 'Write']) {
            const b = await section.locator('.fnw-Section-header').getByRole('button', { name: tool, exact: true }).boundingBox();
            assert.ok(!boxesMeet(heading, b), `the Sequencer heading sits under "${tool}"`);
          }
        }
      });
    }
  } finally {
    await app.close();
  }
});
