// Prompts that wait for the user, in the real binary over loopback in headless Chromium: a save
// inside the PO-33 takes dialog or the PO-32 capture dialog shows its own receipt, and the consent
// prompt or the e-mail card comes up only after the dialog has closed; in a first run, once the
// welcome and the device picker are done, the first export opens the consent prompt.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, makeProfile, openFirstScreen, startServer } from './harness.mjs';
import { RATE, browser, micFile, openPo33 } from './po33Mic.mjs';
import { writeMicWav } from '../support/transferAudio.mjs';

const T = { timeout: 300000 };
const CONSENT = 'Help Me Improve Kestrine';
const CARD = "Want to hear when there's a new version?";
// Long enough for the budget's settle time after a dialog (1.5 s) on any machine: the prompt
// must still be away while the dialog stays open.
const STILL_AWAY_MS = 4000;

let dir;
before(() => { dir = mkdtempSync(join(tmpdir(), 'prompt-wait-e2e-')); });
after(() => rmSync(dir, { recursive: true, force: true }));

const receipt = (page, start) => page.locator('.mantine-Notification-root').filter({ hasText: start });
const phaseIn = (page, phases) => page.locator(phases.map((p) => `[data-testid="capture-dialog"][data-phase="${p}"]`).join(', '));

/** The prompt stays away for a while with the dialog still open. */
async function staysAway(page, prompt, dialogLocator) {
  const until = Date.now() + STILL_AWAY_MS;
  while (Date.now() < until) {
    assert.equal(await prompt.count(), 0, 'the prompt opened over the dialog');
    assert.equal(await dialogLocator.count(), 1, 'the dialog is still open');
    await page.waitForTimeout(200);
  }
}

test('a save in the PO-33 takes dialog shows its receipt; the consent prompt opens once the dialog has closed', T, async () => {
  // Two damaged takes kept from an earlier visit join into a result whose dialog offers Save Takes as WAVs.
  const takes = [
    micFile(dir, 'keptA', ['--take-seed', '7', '--dropout', '6000:1500'], { bytes: 24000 }),
    micFile(dir, 'keptB', ['--take-seed', '8', '--dropout', '16000:1500'], { bytes: 24000 }),
  ];
  const profile = makeProfile({ prompts: 'fresh' });
  const pending = join(profile.env.XDG_DATA_HOME, 'com.fenwright.kestrine', 'po33-backups', 'pending-takes');
  mkdirSync(pending, { recursive: true });
  const list = takes.map((t, i) => ({ file: `take-${1000 + i}.wav`, seconds: t.frames / RATE, recordedAt: 1000 + i }));
  list.forEach((t, i) => writeFileSync(join(pending, t.file), readFileSync(takes[i].mic)));
  writeFileSync(join(pending, 'takes.json'), JSON.stringify(list));
  const server = await startServer(profile);
  const { context, page } = await browser(profile, null);
  try {
    await openPo33(server, page);
    await page.locator('[data-testid="capture-dialog"][data-phase="done"]').waitFor({ timeout: 120000 });
    const dialog = page.getByTestId('capture-dialog');
    const prompt = page.getByRole('dialog', { name: CONSENT });
    await page.locator('[data-action-id="save-takes"]').click();
    // The save's own receipt, shown while its dialog is open.
    await receipt(page, 'Saved 2 takes').waitFor({ state: 'visible', timeout: 60000 });
    await staysAway(page, prompt, dialog);

    // Saving the backup closes the dialog: then the prompt comes.
    await page.locator('[data-action-id="save"]').click();
    await dialog.waitFor({ state: 'detached' });
    await prompt.waitFor({ timeout: 30000 });
    await page.getByRole('button', { name: 'No Thanks' }).click();
    await prompt.waitFor({ state: 'detached' });
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    profile.cleanup();
  }
});

/** A short tone with silence around it: a take that starts on sound, stops on silence and holds no backup. */
function toneTake(path) {
  const tone = new Float32Array(Math.round(2 * RATE));
  for (let i = 0; i < tone.length; i++) tone[i] = 0.5 * Math.sin((2 * Math.PI * 1000 * i) / RATE);
  writeMicWav(path, tone, 7, 8);
}

test('"Save Recording WAV" in the PO-32 capture dialog shows its receipt; the e-mail card comes once the dialog has closed', T, async () => {
  const wav = join(dir, 'tone.wav');
  toneTake(wav);
  // A returning user (usage reports decided) two sends short of the card, which was never dismissed.
  const profile = makeProfile();
  const server = await startServer(profile);
  const { context, page } = await browser(profile, wav);
  await context.addInitScript(() => {
    if (localStorage.getItem('po_update_emails_sends') === null) localStorage.setItem('po_update_emails_sends', '2');
  });
  try {
    await page.setViewportSize({ width: 1300, height: 1000 });
    await page.goto(server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    await page.goto(new URL('/transfer', server.url).href);
    await page.getByTestId('transfer').waitFor();
    await page.getByTestId('backup-record').click();
    // However the take reads, the dialog offers to keep it as a WAV.
    await phaseIn(page, ['failed', 'takes', 'done']).waitFor({ timeout: 120000 });
    const card = page.getByTestId('update-emails-card');
    const dialog = page.getByTestId('capture-dialog');
    await page.locator('[data-action-id="save-wav"], [data-action-id="saveWav"]').first().click();
    const saved = receipt(page, 'Saved po32-');
    await saved.waitFor({ state: 'visible', timeout: 60000 });
    // The card waits for notices to go as well: with the receipt read and dismissed, only the
    // open dialog keeps it away.
    await saved.getByRole('button', { name: 'Dismiss' }).click();
    await saved.waitFor({ state: 'detached' });
    await staysAway(page, card, dialog);

    // Closing the dialog lets the card come up.
    const close = page.locator('[data-action-id="close"]');
    if (await close.count()) await close.click();
    else await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await card.waitFor({ timeout: 30000 });
    await card.getByText(CARD).first().waitFor();
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    profile.cleanup();
  }
});

for (const how of ['PO-32 ticked', 'Skip for Now']) {
  test(`a first run left with ${how}: the first export opens the consent prompt`, T, async () => {
    const app = await launchApp({ firstRun: 'fresh', prompts: 'fresh' });
    try {
      const { page } = app;
      await page.setViewportSize({ width: 1300, height: 1000 });
      await openFirstScreen(app);
      await page.getByLabel('I have read and agree to the Terms of Service and Privacy Policy').check();
      await page.getByLabel("I understand this is unofficial software, and I'll back up my Pocket Operator first.").check();
      await page.getByRole('button', { name: 'Continue with Kestrine' }).click();
      const picker = page.getByRole('heading', { name: 'Which Pocket Operators Do You Have?' });
      await picker.waitFor();
      if (how === 'Skip for Now') await page.getByRole('button', { name: 'Skip for Now' }).click();
      else {
        await page.getByRole('checkbox', { name: 'PO-32 Tonic' }).click();
        await page.getByRole('button', { name: 'Continue', exact: true }).click();
      }
      await picker.waitFor({ state: 'detached' });

      await page.evaluate(() => {
        history.pushState(null, '', '/transfer');
        window.dispatchEvent(new PopStateEvent('popstate'));
      });
      await page.getByTestId('transfer').waitFor();
      await page.getByRole('radio', { name: 'Sound 1', exact: true }).evaluate((el) => el.click());
      await page.getByRole('button', { name: 'Export WAV', exact: true }).click();
      await receipt(page, 'Saved po32-inst-1.wav').waitFor({ timeout: 60000 });
      const prompt = page.getByRole('dialog', { name: CONSENT });
      await prompt.waitFor({ timeout: 30000 });
      await page.getByRole('button', { name: 'Share Usage Data' }).click();
      await prompt.waitFor({ state: 'detached' });
    } finally {
      await app.close();
    }
  });
}
