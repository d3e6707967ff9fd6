// In the real window: a pad press plays the synthesiser's hit and the sound reaches the
// output, and "Send to PO-32" of the kit plays a transfer that decodes back to the kit; at
// the window's smallest and at a maximised size every sequencer row can be scrolled to and
// clicked, and the demo chain reaches the sound server without clipping.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, recordOutput, startWindow, until } from './harness.mjs';
import { heard, heardCount, installProbe, invoke } from './audio.mjs';
import { openKitSend, recordSend } from './kitSend.mjs';
import { OUTPUT_TAP } from '../e2e/audioProbe.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';

const { houseKitSounds } = await importUiModule('po32/kit/houseKit.ts');

test('the Studio in the window: a pad heard at the output, the kit sent and decoded back', { timeout: 240000 }, async (t) => {
  const win = await startWindow();
  t.after(() => win.close());
  await win.find('studio', 30000);
  await installProbe(win);
  // Before the page's first sound: what the page hands the output, before anything clips it.
  await win.exec(`if (!window.__kestrineOutput) { ${OUTPUT_TAP} }`);

  const peak = (xs) => xs.reduce((m, x) => Math.max(m, Math.abs(x)), 0);

  await t.test('a pad plays its hit, and the sound comes out of the sound server', async () => {
    const before = await heardCount(win);
    const output = await recordOutput(win);
    await win.clickButton('Pad 3');
    await until(async () => (await heardCount(win)) > before, 10000, 'the hit to start');
    const hit = (await heard(win))[before];
    const { status, pcm } = await invoke(win, 'po32_synth_hit', { params: houseKitSounds()[2].left, velocity: 100, sampleRate: 44100 });
    assert.equal(status, 200);
    assert.equal(hit.length, pcm.length, 'the snare rendered natively is what plays');
    assert.ok(hit.peak > 0.01 && hit.toOutput, `the hit is sound routed to the output: ${JSON.stringify(hit)}`);
    // The sound server hands the monitor its blocks late on a loaded machine: wait for the hit.
    await until(() => output.peak() > 0.01, 10000, 'the hit at the output').catch(() => {});
    const recorded = await output.stop();
    assert.ok(peak(recorded) > 0.01, `the output carried the hit (peak ${peak(recorded)} over ${recorded.length} samples)`);
  });

  await t.test('the demo chain reaches the output without clipping', async () => {
    const output = await recordOutput(win);
    const from = await win.exec(() => window.__kestrineOutput.frames.length);
    await win.clickButton('play');
    // About 10 s of the chain, on the page's own clock.
    const started = await win.exec(() => performance.now());
    await until(() => win.exec((t0) => performance.now() - t0 > 10000, started), 30000, '10 s of the chain');
    await win.clickButton('play');
    const recorded = await output.stop();
    assert.ok(peak(recorded) > 0.1, `the chain reached the sound server (peak ${peak(recorded)})`);
    // Judged where the page hands its mix to the output: the sound server's own resampling
    // may overshoot a full-scale peak by a little, which is not the page's clipping.
    const frames = await win.exec((n) => window.__kestrineOutput.frames.slice(n), from);
    const top = Math.max(...frames);
    const over = frames.filter((x) => x > 1).length;
    assert.ok(frames.length > 400, `${frames.length} frames of 20 ms heard at the output`);
    assert.ok(top <= 1, `the chain peaks at ${top.toFixed(3)} (${(20 * Math.log10(top)).toFixed(1)} dBFS) at the output; ${over} of ${frames.length} frames over full scale`);
  });

  for (const [width, height] of [[1200, 700], [1600, 981]]) {
    await t.test(`at ${width} x ${height} every sequencer row can be scrolled to as a user scrolls, and clicked`, async () => {
      await win.driver.manage().window().setRect({ width, height });
      await until(() => win.exec((w) => Math.abs(window.innerWidth - w) < 40, width), 10000, 'the window to take its size');
      const names = [...Array.from({ length: 16 }, (_, i) => `Sound ${String(i + 1).padStart(2, '0')}, step 1`), 'Accent, step 1'];
      for (const name of names) {
        // What a wheel would do: scroll the nearest ancestor the user can scroll (never one that hides its overflow).
        const reached = await win.exec((label) => {
          const el = [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label);
          const inView = () => {
            const r = el.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return r.top >= 0 && r.bottom <= innerHeight && hit !== null && el.contains(hit);
          };
          for (let node = el.parentElement; node && !inView(); node = node.parentElement) {
            const style = getComputedStyle(node);
            const scrolls = /(auto|scroll)/.test(style.overflowY) || (node === document.scrollingElement && style.overflowY !== 'hidden');
            if (!scrolls || node.scrollHeight <= node.clientHeight) continue;
            const r = el.getBoundingClientRect();
            const box = node === document.scrollingElement ? { top: 0, bottom: innerHeight } : node.getBoundingClientRect();
            node.scrollTop += r.top < box.top ? r.top - box.top - 8 : r.bottom - box.bottom + 8;
          }
          return inView();
        }, name);
        assert.ok(reached, `"${name}" cannot be scrolled into view at ${width} x ${height}`);
        const step = await win.driver.findElement(By.css(`button[aria-label="${name}"]`));
        const was = await step.getAttribute('aria-pressed');
        await step.click();
        await until(async () => (await step.getAttribute('aria-pressed')) !== was, 5000, `${name} to take the click`);
        await step.click();
      }
    });
  }

  await t.test('"Send to PO-32" plays the kit, and the audio decodes back to its 16 sounds', async () => {
    const { dialog, reference } = await openKitSend(win);
    const instruments = houseKitSounds().map((s) => s.instrument).sort((a, b) => a - b);
    // The exported WAV, the dialog's own audio, holds the kit's 16 sounds.
    assert.deepEqual([...new Set(reference.patches.map((p) => p.instrument))].sort((a, b) => a - b), instruments);
    // What the sound server heard is that whole send. A send that a machine too busy to play
    // it broke (the page says "interrupted", or missed a short gap) is played again (at most
    // three), and said.
    for (let attempt = 1; ; attempt++) {
      const sent = await recordSend(win, dialog, reference);
      if (sent.phase === 'done' && sent.whole) {
        await win.waitText('Kit Sent');
        break;
      }
      assert.ok(['done', 'interrupted'].includes(sent.phase) && attempt < 3,
        `the send ended ${sent.phase} with ${sent.packets} of ${reference.packetCount} packets at the output (attempt ${attempt})`);
      console.log(`# send ${attempt}: ended ${sent.phase}, the output heard ${sent.packets} of ${reference.packetCount} packets; played again`);
    }
    await win.clickButton('Close');
  });
});
