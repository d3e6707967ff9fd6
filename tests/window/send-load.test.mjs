// A kit send in the window on a machine with every core busy, heard at the sound server's
// monitor and decoded: the send plays whole, or the dialog says it was interrupted (never
// "Played in Full" over a broken send); and a send during which the window could not run
// for a moment says it was interrupted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pauseWebProcesses, sleep, startWindow } from './harness.mjs';
import { openKitSend, recordSend } from './kitSend.mjs';
import { busyCores } from '../support/busyCores.mjs';

test('kit sends in the window: whole with every core busy, and an interrupted one said so', { timeout: 300000 }, async (t) => {
  const win = await startWindow();
  t.after(() => win.close());
  const { dialog, reference } = await openKitSend(win);

  await t.test('with every core busy, the send plays whole or says it was interrupted', async () => {
    const load = busyCores();
    try {
      // An honest "interrupted" is played again (at most three times), and said.
      for (let attempt = 1; ; attempt++) {
        const sent = await recordSend(win, dialog, reference);
        if (sent.phase === 'done') {
          assert.ok(sent.whole, `"Played in Full", but the monitor heard ${sent.packets} of ${reference.packetCount} packets and ${sent.gaps} gap(s)`);
          assert.equal(await win.text('send-header-time'), 'Played in Full');
          break;
        }
        assert.equal(sent.phase, 'interrupted');
        assert.ok(attempt < 3, 'the send was interrupted three times in a row');
        console.log(`# send ${attempt}: the page said it was interrupted (the monitor heard ${sent.packets} of ${reference.packetCount} packets); played again`);
      }
    } finally {
      load.stop();
    }
  });

  await t.test('a send during which the window could not run for 400 ms says it was interrupted', async () => {
    const sent = await recordSend(win, dialog, reference, {
      during: async () => {
        await sleep(3000);
        await pauseWebProcesses(win, 400);
      },
    });
    assert.equal(sent.phase, 'interrupted', `the dialog ended ${sent.phase}; the monitor heard ${sent.packets} of ${reference.packetCount} packets`);
    assert.equal(await win.text('send-subtitle'), 'The sound was interrupted while sending, so the PO\u201132 may have missed part of it. Send it again.');
    assert.equal(await win.text('send-header-time'), 'Interrupted');
    await win.button('Play Again');
  });
});
