// A send from the window when no sound server answers: the window has no output for it, so
// the dialog says the send failed and what to check, never that it played; once a sound
// server runs again, Try Again plays it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { killGroup, startPulse, startWindow, until } from './harness.mjs';
import { pressButton } from './kitSend.mjs';

test('a send with no sound server says it failed, and Try Again plays it once one runs', { timeout: 180000 }, async () => {
  // The window's own sound server stops before the window starts.
  const win = await startWindow({ setup: (w) => killGroup(w.pulse.pid) });
  let pulse = null;
  try {
    await win.go('/transfer');
    await win.find('transfer', 20000);
    await win.exec(() => [...document.querySelectorAll('input[type="radio"]')].find((r) => r.value === 'sound').click());
    await pressButton(win, 'Send to PO-32');
    const dialog = await win.find('send-dialog');
    const play = await win.button('Play Transfer');
    await until(async () => (await play.isEnabled()) && (await play.getAttribute('data-loading')) === null, 30000, 'the rendered transfer');
    await pressButton(win, 'Play Transfer', { inDialog: true });
    const ended = async () => until(async () => {
      const p = await dialog.getAttribute('data-phase');
      return p === 'ready' || p === 'sending' ? null : p;
    }, 60000, 'the send to end');
    assert.equal(await ended(), 'failed');
    await win.waitText("Couldn't Send the Sound");
    assert.equal(await win.text('send-subtitle'), "I couldn't send sound 1. Check your audio output is working and try again.");

    // The same socket again, as a sound server that was restarted.
    pulse = await startPulse(win.profile, win.env);
    await pressButton(win, 'Try Again', { inDialog: true });
    assert.equal(await ended(), 'done');
    assert.equal(await win.text('send-header-time'), 'Played in Full');
  } finally {
    await win.close();
    if (pulse) killGroup(pulse.pid);
  }
});
