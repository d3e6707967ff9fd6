// A kit send in the window on a machine with every core busy, heard at the sound server's
// monitor and decoded: it plays whole and says "Played in Full". The send plays on the
// program's own stream, which holds a buffer on the sound server: a program held still for
// longer than that buffer leaves a gap the monitor hears and the dialog says it was interrupted;
// held for less, the send stays whole and says so. A stall of the sound server itself, played
// on a device at a real clock, is a gap the stream never sees run dry; every one the device
// heard (20 ms or more) is told all the same, and one the device's sink covered is no gap. How often sends hold and how often the page tells a gap is the
// benchmark's figure (bench/send-load.bench.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, startWindow } from './harness.mjs';
import { openKitSend, recordSend, wholeSend } from './kitSend.mjs';
import { decodeSamples } from './audio.mjs';
import { HEARD_GAP_S, NATIVE_BUFFER_MS, NEAR_THE_LINE_S, playStalled, stallSoundServer, startPipeDevice } from './nativeOutput.mjs';
import { busyCores } from '../support/busyCores.mjs';

test('kit sends in the window: whole with every core busy, and an interrupted one said so', { timeout: 480000 }, async (t) => {
  const win = await startWindow();
  t.after(() => win.close());
  const { dialog, reference } = await openKitSend(win);

  await t.test('with every core busy, the send plays whole', async () => {
    const load = busyCores();
    try {
      // A send that did not come through whole is played again (at most three), and said:
      // the page may have said it was interrupted, or (its watch is a proxy for the sound
      // server's buffer) it may have missed a short gap, which the benchmark counts.
      for (let attempt = 1; ; attempt++) {
        const sent = await recordSend(win, dialog, reference);
        if (sent.phase === 'done' && sent.whole) {
          assert.equal(await win.text('send-header-time'), 'Played in Full');
          break;
        }
        assert.ok(['done', 'interrupted'].includes(sent.phase), `the send ended ${sent.phase}`);
        assert.ok(attempt < 3, `no send came through whole in three: the last ended ${sent.phase} with ${sent.packets} of ${reference.packetCount} packets at the monitor`);
        console.log(`# send ${attempt}: ended ${sent.phase}, the monitor heard ${sent.packets} of ${reference.packetCount} packets and ${sent.gaps} gap(s); played again`);
      }
    } finally {
      load.stop();
    }
  });

  await t.test('a send during which the program could not run for longer than its buffer says it was interrupted, and the monitor heard the gap', async () => {
    const sent = await playStalled(win, (during) => recordSend(win, dialog, reference, { during }), { programMs: NATIVE_BUFFER_MS + 1500 });
    assert.equal(sent.phase, 'interrupted', `the dialog ended ${sent.phase}; the monitor heard ${sent.packets} of ${reference.packetCount} packets`);
    assert.ok(!sent.whole && sent.gaps >= 1, `the monitor heard ${sent.packets} of ${reference.packetCount} packets and ${sent.gaps} gap(s)`);
    await win.waitText('Transfer Interrupted');
    assert.equal(await win.text('send-subtitle'), 'The sound was interrupted while sending, so the PO\u201132 may have missed part of it. Send it again.');
    assert.equal(await win.text('send-header-time'), 'Interrupted');
    await win.button('Play Again');
  });

  await t.test('the program held still for less than its buffer, and the page for longer, the send stays whole and says so', async () => {
    // The page only steers the stream: its stall is no gap.
    const sent = await playStalled(win, (during) => recordSend(win, dialog, reference, { during }), { programMs: 500, pageMs: 1500 });
    assert.ok(sent.whole, `the monitor heard ${sent.packets} of ${reference.packetCount} packets and ${sent.gaps} gap(s)`);
    assert.equal(sent.phase, 'done', 'a whole send was called interrupted');
    await win.waitText('Kit Sent');
    assert.equal(await win.text('send-header-time'), 'Played in Full');
  });

  await t.test('the sound server stopped mid-send: every gap the device heard is told, and a stop its sink covered is sent whole', async () => {
    const device = await startPipeDevice(win);
    try {
      // How long the server stops, and at least what the device hears where a stop surely
      // outlasts what its sink holds (about 186 ms).
      const cases = [
        { stopMs: 150, minGapS: 0 },
        { stopMs: 200, minGapS: 0 },
        { stopMs: 300, minGapS: 0.05 },
        { stopMs: 1000, minGapS: 0.75 },
        { stopMs: 3000, minGapS: 2.75 },
      ];
      for (const { stopMs, minGapS } of cases) {
        const heard = device.record();
        const sent = await recordSend(win, dialog, reference, {
          during: async () => {
            await sleep(3000);
            await stallSoundServer(win, stopMs);
          },
        });
        const { samples, gapS, gaps } = await heard.stopHeard();
        const where = gaps.map((g) => `${((g.frames / 44100) * 1000).toFixed(1)} ms at ${g.atS.toFixed(2)} s`).join(', ');
        const what = `server stopped ${stopMs} ms, the device heard a gap of ${(gapS * 1000).toFixed(1)} ms (${where || 'none'})`;
        console.log(`# ${what}; the dialog ended ${sent.phase}`);
        assert.ok(gapS >= minGapS, what);
        // A busy machine may turn a stop the sink should cover into a gap: the verdict follows
        // what the device heard, except within a few ms of the line.
        if (Math.abs(gapS - HEARD_GAP_S) <= NEAR_THE_LINE_S) continue;
        if (gapS >= HEARD_GAP_S) {
          assert.equal(sent.phase, 'interrupted', `${what}; the dialog ended ${sent.phase}`);
          await win.waitText('Transfer Interrupted');
          assert.equal(await win.text('send-header-time'), 'Interrupted');
        } else {
          assert.equal(sent.phase, 'done', `${what}; the dialog ended ${sent.phase}`);
          await win.waitText('Kit Sent');
          assert.equal(await win.text('send-header-time'), 'Played in Full');
          // Only a send the device heard without any gap need decode whole.
          if (gapS === 0) assert.ok(wholeSend(await decodeSamples(win, samples), reference), `${what}; the device's recording did not decode whole`);
        }
      }
    } finally {
      device.close();
    }
  });
});
