// One take through the window's virtual microphone in a fresh window, on the PO-32 Get from
// PO-32 section or the PO-33 Backups screen, and the longest PO-32 backup as the sound to
// play: what the window tests and benchmarks of takes share. Import it after the build under
// test is chosen (the harness reads KESTRINE_BIN as it loads).
import { By, startWindow } from './harness.mjs';
import { addMicrophone } from './pulseMic.mjs';
import { lastTake, press, recordTakes, settleSection, takeFrames } from './micTake.mjs';
import { RATE } from '../e2e/po33Mic.mjs';
import { renderHouseSnapshot } from '../support/transferAudio.mjs';

export const TAKE_SCREENS = {
  po32: {
    flag: false,
    route: '/transfer',
    listed: '[data-testid="transfer-backup"] input:not([type="hidden"]):not([type="file"])',
    section: '[data-testid="transfer-backup"]',
    record: '[data-testid="backup-record"]',
  },
  po33: {
    flag: true,
    route: '/po33',
    listed: '[data-testid="po33-backups-page"][data-inputs="listed"]',
    section: '[data-testid="po33-record"]',
    record: '[data-testid="po33-record"]',
  },
};

/**
 * One take of `wav` on `screen` ('po32' or 'po33') in a fresh window: the phase it ended at,
 * what the page's capture measured (`lastTake`), the frames its newest capture worklet handed
 * to the page (-1 when none was made) and what the dialog said.
 */
export async function takeOnce(screen, wav) {
  const s = TAKE_SCREENS[screen];
  let mic;
  const win = await startWindow({ setup: (w) => { mic = addMicrophone(w.pulse, w.env, { rate: RATE }); } });
  try {
    if (s.flag) {
      await win.exec(() => localStorage.setItem('po_po33_support', 'true'));
      await win.driver.navigate().refresh();
    }
    await win.go(s.route);
    await win.until(() => win.exec((sel) => !!document.querySelector(sel), s.listed), 30000, `${s.route} with its inputs listed`);
    await settleSection(win, mic, s.section);
    const { end } = await recordTakes(win, mic, wav, { start: () => press(win, By.css(s.record), 'Record'), maxTakes: 1 });
    const said = await win.exec(() => document.querySelector('[data-testid="capture-dialog"]')?.innerText ?? '');
    return { end, take: await lastTake(win), handed: await takeFrames(win), said: said.replace(/\s+/g, ' ') };
  } finally {
    mic?.stop();
    await win.close();
  }
}

/** The longest PO-32 backup (16 sounds, all 16 patterns) followed by a quiet tone, `secs` in all, at RATE. */
export async function po32BackupSound(secs) {
  const backup = await renderHouseSnapshot(
    Array.from({ length: 16 }, (_, p) => ({
      patternNumber: p,
      steps: Array.from({ length: 16 }, (_, s) => ({ step: s, instrument: ((p + s) % 4) + 1 + 4 * (s % 4), fillRate: 1, accent: s % 4 === 0 })),
    })),
    120,
  );
  const out = new Float32Array(Math.max(backup.length, Math.round(secs * RATE)));
  out.set(backup);
  for (let i = backup.length; i < out.length; i++) out[i] = 0.05 * Math.sin((2 * Math.PI * 1000 * i) / RATE);
  return out;
}
