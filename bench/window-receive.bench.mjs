// In the real window (WebKitGTK under Xvfb, driven over WebDriver, a microphone on the
// window's own sound server): a PO-32 backup received through the microphone on
// /transfer, from the end of the take (the recording stops on the silence after the sound)
// to "Backup Ready" on the page's own clock. Target: the decode time + 1 s. Reference in
// the same run: the decode alone, the same command called from the page with a take of the
// same length. Release builds refuse --automation; the figure then needs a test-hooks build,
// named by KESTRINE_WINDOW_BIN (else build/kestrine when it is one). Prints, never fails.
import { miss } from './goal.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { median, useWindowBuild } from './windowBench.mjs';

useWindowBuild('window receive benchmark', 'window-receive.bench.mjs');
const { By, startWindow, killAll } = await import('../tests/window/harness.mjs');
const { addMicrophone } = await import('../tests/window/pulseMic.mjs');
const { logPhases, monoTransferWav, phaseLog, press, recordTakes, renderSnapshot, settleSection } = await import('../tests/window/micTake.mjs');

const dir = mkdtempSync(join(tmpdir(), 'kestrine-window-receive-'));
let win;
let mic;
try {
  const transfer = await renderSnapshot();
  const wav = monoTransferWav(join(dir, 'snapshot.wav'), transfer);
  win = await startWindow({ setup: (w) => { mic = addMicrophone(w.pulse, w.env); } });
  const chooser = '[data-testid="transfer-backup"] input:not([type="hidden"]):not([type="file"])';

  const receives = [];
  const rounds = 3;
  for (let round = 0; round < rounds; round++) {
    // Each round in a fresh start of the window, the take of the last one left unsaved.
    if (round > 0) await win.relaunch();
    await win.go('/transfer');
    await logPhases(win);
    await win.until(() => win.exec((sel) => !!document.querySelector(sel), chooser), 15000, 'the input chooser');
    await settleSection(win, mic, '[data-testid="transfer-backup"]');
    const { end, ends } = await recordTakes(win, mic, wav, {
      start: () => press(win, By.css('[data-testid="backup-record"]'), 'Record'),
      again: () => press(win, By.css('[data-action-id="recordTake"]'), 'Record Take'),
    });
    if (end !== 'done') {
      console.log(`round ${round + 1}: no backup (takes ended ${ends.join(', ')}); not measured`);
    } else {
      // The last take: from the moment it stopped recording to the dialog at done.
      const log = await phaseLog(win);
      const stop = log.findLastIndex((e, i) => i > 0 && log[i - 1].phase === 'recording' && e.phase !== 'recording');
      const done = log.findIndex((e) => e.phase === 'done');
      if (stop < 0 || done < stop) console.log(`round ${round + 1}: phases ${log.map((e) => e.phase).join(' > ')}; not measured`);
      else receives.push(log[done].at - log[stop].at);
    }
  }

  // Reference: the page's own decode call on a take of the same length (2 s before the
  // sound, as the take keeps, and the 5 s of silence that stopped it).
  const decodes = [];
  for (let i = 0; i < 3; i++) {
    decodes.push(await win.execAsync((samples, done) => {
      const rate = 44100;
      const take = new Array(2 * rate).fill(0).concat(samples, new Array(5 * rate).fill(0));
      const boot = window.__KESTRINE__;
      const t = performance.now();
      fetch(`${boot.ipcBase}po32_decode_transfer`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
        body: JSON.stringify({ samples: take, sampleRate: rate }),
      }).then((r) => r.json()).then(() => done(performance.now() - t), () => done(NaN));
    }, Array.from(transfer, (v) => Math.round(Math.max(-1, Math.min(1, v * 0.8)) * 32767) / 32768)));
  }
  const decode = median(decodes);
  if (!receives.length) {
    console.log(`PO-32 receive in the window: no round reached Backup Ready; decode alone ${decode.toFixed(0)} ms`);
  } else {
    const receive = median(receives);
    console.log(`PO-32 receive in the window, end of take to Backup Ready: median ${receive.toFixed(0)} ms of ${receives.length} `
      + `(target < decode + 1000 ms = ${(decode + 1000).toFixed(0)} ms; ${(receive / decode).toFixed(2)}x the decode alone, `
      + `${decode.toFixed(0)} ms; ${(receive - decode).toFixed(0)} ms over it)${miss(receive < decode + 1000)}`);
  }
} catch (e) {
  console.log(`window receive benchmark could not measure: ${e.message.split('\n')[0]}`);
} finally {
  mic?.stop();
  await win?.close();
  killAll();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(0);
