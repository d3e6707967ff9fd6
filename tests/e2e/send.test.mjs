// Sending from the Studio on the Transfer & Import page, heard through a Web Audio probe: a
// pattern and a kit played into the output and decoded back, the WAV export decoded from
// Downloads, Stop at 0:03, and an empty pattern that sends nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, openFirstScreen } from './harness.mjs';
import { downloadsOf, decodeHeard, heardCount, heardSince, installAudioProbe, readWav, waitForFile } from './audioProbe.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';
import { holdStill, renderers } from './stall.mjs';

const T = { timeout: 300000 };
const { houseKitPatterns } = await importUiModule('po32/kit/houseKit.ts');

const button = (scope, name) => scope.getByRole('button', { name, exact: true });

async function go(page, path) {
  await page.evaluate((p) => {
    history.pushState(null, '', p);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, path);
}

function decodeSamples(page, samples) {
  return page.evaluate(async (s) => {
    const boot = window.__KESTRINE__;
    const res = await fetch(`${boot.ipcBase}po32_decode_transfer`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
      body: JSON.stringify({ samples: s, sampleRate: 44100 }),
    });
    return { status: res.status, body: await res.json() };
  }, Array.from(samples));
}

/** The segmented choice's radio sits under its label; click it as the label would. */
async function choose(page, choice) {
  await page.getByRole('radio', { name: choice, exact: true }).evaluate((el) => el.click());
}

async function openSend(page, choice) {
  await choose(page, choice);
  await button(page, 'Send to PO-32').click();
  const dialog = page.getByTestId('send-dialog');
  await dialog.waitFor();
  return dialog;
}

test('sending from the Studio: pattern and kit decoded back, WAV export, stop, empty pattern', T, async (t) => {
  const app = await launchApp();
  try {
    await installAudioProbe(app.context);
    const page = await openFirstScreen(app);
    await page.setViewportSize({ width: 1300, height: 1000 });
    await page.getByTestId('studio').waitFor();
    const downloads = downloadsOf(app.profile);
    await go(page, '/transfer');
    await page.getByTestId('transfer').waitFor();

    await t.test('Pattern 1 plays at full scale and decodes back to its steps', async () => {
      const dialog = await openSend(page, 'Pattern 1');
      assert.equal(await page.getByTestId('send-eyebrow').textContent(), 'Send to PO\u201132');
      await page.getByText('Put the PO\u201132 in Receive Mode').waitFor();
      await page.getByText('This replaces pattern 1 on the PO\u201132', { exact: false }).waitFor();
      await page.getByTestId('send-header-time').filter({ hasText: 'Takes about' }).waitFor();
      const before = await heardCount(page);
      await button(page, 'Play Transfer').click();
      await page.getByRole('heading', { name: 'Sending the Pattern' }).waitFor();
      // A send the page found interrupted (a machine too busy to play it) says so and is
      // played again (at most three), and said.
      for (let attempt = 1; ; attempt++) {
        await dialog.and(page.locator(':is([data-phase="done"], [data-phase="interrupted"])')).waitFor({ timeout: 60000 });
        if (await dialog.getAttribute('data-phase') === 'done') break;
        assert.ok(attempt < 3, 'the send was interrupted three times in a row');
        console.log(`# send ${attempt}: the page said the send was interrupted; played again`);
        await button(page, 'Play Again').click();
      }
      await page.getByRole('heading', { name: 'Pattern Sent' }).waitFor();
      assert.equal(await page.getByTestId('send-header-time').textContent(), 'Played in Full');
      const sent = (await heardSince(page, before)).filter((e) => e.length > 44100).slice(-1);
      assert.equal(sent.length, 1);
      assert.deepEqual(sent[0].gains, [], 'transfer audio goes straight to the output');
      const { status, body } = await decodeHeard(page, sent[0].index);
      assert.equal(status, 200);
      const steps = houseKitPatterns()[0].lanes.flat().filter((c) => c.instrument !== 0).length;
      const decoded = body.patterns.find((p) => p.patternNumber === 0);
      assert.ok(decoded, `pattern 1 decoded: ${JSON.stringify(body).slice(0, 300)}`);
      assert.equal(decoded.steps.length, steps);
      await button(page, 'Close').click();
      await dialog.waitFor({ state: 'detached' });
    });

    await t.test('the kit: Export WAV in the dialog decodes to 16 sounds; Stop after 3 s', async () => {
      const dialog = await openSend(page, 'Kit');
      await page.getByText('This replaces all 16 sounds on the PO\u201132. Its patterns stay as they are.').waitFor();
      await button(page, 'Play Transfer').and(page.locator(':not([data-loading])')).waitFor();
      await page.waitForFunction(() => !document.querySelector('[data-testid="send-dialog"]')?.closest('[role="dialog"]')?.querySelector('button[data-loading]'));
      await button(page, 'Export WAV').last().click();
      await page.getByTestId('send-receipt').waitFor();
      assert.match(await page.getByTestId('send-receipt').textContent(), /^Saved po32-kit\.wav to .*Downloads\. Play it into the PO-32/);
      const wav = readWav(await waitForFile(downloads, 'po32-kit.wav'));
      assert.deepEqual([wav.channels, wav.sampleRate, wav.bits], [1, 44100, 16]);
      const { status, body } = await decodeSamples(page, wav.samples);
      assert.equal(status, 200);
      const sounds = new Set(body.patches.map((p) => p.instrument));
      assert.equal(sounds.size, 16);

      const before = await heardCount(page);
      await button(page, 'Play Transfer').click();
      await page.getByRole('heading', { name: 'Sending the Kit' }).waitFor();
      // Stop is pressed from the page in the same task that shows 3 s or more sent, so a
      // loaded machine can't move the press past the time the page showed.
      const shown = await page.evaluate(() => new Promise((resolve) => {
        const check = () => {
          const sent = /^Sent (\d+):(\d\d)$/.exec(document.querySelector('[data-testid="send-header-what"]')?.textContent ?? '');
          if (!sent || Number(sent[1]) * 60 + Number(sent[2]) < 3) return;
          observer.disconnect();
          const dialog = document.querySelector('[data-testid="send-dialog"]').closest('[role="dialog"]');
          [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Stop').click();
          resolve(`${sent[1]}:${sent[2]}`);
        };
        const observer = new MutationObserver(check);
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        check();
      }));
      await page.getByRole('heading', { name: 'Transfer Stopped' }).waitFor();
      // On a quiet machine the page shows 0:03 first; the time stopped is the time shown then.
      assert.match(shown, /^0:0[3-9]$/);
      assert.equal(await page.getByTestId('send-header-time').textContent(), `Stopped at ${shown}`);
      assert.equal(await page.getByTestId('send-caption').textContent(), `Stopped at ${shown}.`);
      assert.equal((await heardSince(page, before)).length, 1);
      await button(page, 'Close').click();
      await dialog.waitFor({ state: 'detached' });
    });

    await t.test('Export WAV in the section writes po32-inst-{n}.wav', async () => {
      await choose(page, 'Sound 1');
      await button(page, 'Export WAV').click();
      const wav = readWav(await waitForFile(downloads, 'po32-inst-1.wav'));
      const { body } = await decodeSamples(page, wav.samples);
      assert.deepEqual([...new Set(body.patches.map((p) => p.instrument))], [1]);
    });

    await t.test('a send during which the page could not run for 1.5 s says it was interrupted, in the stopped style', async () => {
      const dialog = await openSend(page, 'Kit');
      await page.waitForFunction(() => !document.querySelector('[data-testid="send-dialog"]')?.closest('[role="dialog"]')?.querySelector('button[data-loading]'));
      const before = await heardCount(page);
      await button(page, 'Play Transfer').click();
      await dialog.and(page.locator('[data-phase="sending"]')).waitFor();
      // The stop falls inside the sound: it has started, and plays for several seconds more.
      await page.waitForFunction((n) => window.__kestrineAudio.log.length > n, before);
      await new Promise((r) => setTimeout(r, 2000));
      await holdStill(renderers(app.profile), 1500);
      await dialog.and(page.locator(':not([data-phase="sending"])')).waitFor({ timeout: 60000 });
      assert.equal(await dialog.getAttribute('data-phase'), 'interrupted');
      await page.getByRole('heading', { name: 'Transfer Interrupted' }).waitFor();
      assert.equal(await page.getByTestId('send-subtitle').textContent(), 'The sound was interrupted while sending, so the PO\u201132 may have missed part of it. Send it again.');
      assert.equal(await page.getByTestId('send-header-time').textContent(), 'Interrupted');
      assert.equal(await page.getByTestId('send-lcd').textContent(), 'STOP');
      await button(page, 'Play Again').waitFor();
      await button(page, 'Close').click();
      await dialog.waitFor({ state: 'detached' });
    });

    await t.test('an empty pattern says so and sends nothing', async () => {
      await go(page, '/studio');
      await page.getByTestId('studio').waitFor();
      await button(page, 'pattern').click();
      await button(page, 'Pad 12').click();
      await go(page, '/transfer');
      await page.getByTestId('transfer').waitFor();
      const before = await heardCount(page);
      const dialog = await openSend(page, 'Pattern 12');
      await dialog.and(page.locator('[data-phase="failed"]')).waitFor();
      await page.getByRole('heading', { name: "Couldn't Send the Pattern" }).waitFor();
      assert.equal(await page.getByTestId('send-subtitle').textContent(), 'Pattern 12 is empty. Turn some steps on first.');
      await button(page, 'Try Again').click();
      await dialog.and(page.locator('[data-phase="failed"]')).waitFor();
      assert.equal((await heardSince(page, before)).length, 0);
      await button(page, 'Close').click();
    });
  } finally {
    await app.close();
  }
});
