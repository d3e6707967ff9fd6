// A kit send in the window on a machine with every core busy, heard at the sound server's
// monitor and decoded: it plays whole and says "Played in Full". How often sends hold and how
// often the page tells a gap is the benchmark's figure (bench/send-load.bench.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startWindow } from './harness.mjs';
import { openKitSend, recordSend } from './kitSend.mjs';
import { busyCores } from '../support/busyCores.mjs';

test('kit sends in the window: whole with every core busy', { timeout: 300000 }, async (t) => {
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
});
