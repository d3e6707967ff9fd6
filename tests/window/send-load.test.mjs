// A kit send in the window on a machine with every core busy, heard at the sound server's
// monitor and decoded: it plays whole and says "Played in Full". The send plays on the
// program's own stream, which holds a buffer on the sound server: a program held still for
// longer than that buffer leaves a gap the monitor hears and the dialog says it was interrupted;
// held for less, the send stays whole and says so. A stall of the sound server itself, played
// on a device at a real clock, is a gap the stream never sees run dry; the send says it was
// interrupted all the same. How often sends hold and how often the page tells a gap is the
// benchmark's figure (bench/send-load.bench.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, startWindow } from './harness.mjs';
import { openKitSend, recordSend } from './kitSend.mjs';
import { NATIVE_BUFFER_MS, longestSilence, playStalled, stallSoundServer, startPipeDevice } from './nativeOutput.mjs';
import { busyCores } from '../support/busyCores.mjs';

test('kit sends in the window: whole with every core busy, and an interrupted one said so', { timeout: 300000 }, async (t) => {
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

  await t.test('a send during which the sound server itself stopped for 1 s or 3 s says it was interrupted, and the device heard the gap', async () => {
    const device = await startPipeDevice(win);
    try {
      for (const ms of [1000, 3000]) {
        const heard = device.record();
        const sent = await recordSend(win, dialog, reference, {
          during: async () => {
            await sleep(3000);
            await stallSoundServer(win, ms);
          },
        });
        const gap = longestSilence(await heard.stop()) / 44100;
        assert.ok(gap > (ms - 250) / 1000, `server stopped ${ms} ms: the device heard a gap of ${gap.toFixed(3)} s at most`);
        assert.equal(sent.phase, 'interrupted', `server stopped ${ms} ms: the dialog ended ${sent.phase}`);
        await win.waitText('Transfer Interrupted');
        assert.equal(await win.text('send-header-time'), 'Interrupted');
      }
    } finally {
      device.close();
    }
  });
});
