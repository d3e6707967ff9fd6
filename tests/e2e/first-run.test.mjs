// The first run, beta tester mode's consent and the keyboard shortcuts, in the real binary over
// loopback in headless Chromium: store files on disk, links through the opener seam.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync, readFileSync } from 'node:fs';
import { appDataDir, findFiles, launchApp, openFirstScreen, readText, seedStoreFile, shareBrowserInFile, until } from './harness.mjs';

shareBrowserInFile();

const T = { timeout: 180000 };
const AGREE = 'I have read and agree to the Terms of Service and Privacy Policy';
const UNDERSTAND = "I understand this is unofficial software, and I'll back up my Pocket Operator first.";
const PICKER = 'Which Pocket Operators Do You Have?';

const storeFile = (app, name) => {
  const p = join(appDataDir(app.profile), name);
  return existsSync(p) ? JSON.parse(readFileSync(p, 'utf8')) : null;
};

async function acceptWelcome(page) {
  await page.getByLabel(AGREE).check();
  await page.getByLabel(UNDERSTAND).check();
  await page.getByRole('button', { name: 'Continue with Kestrine' }).click();
}

const shortcutsOpen = (page) => page.getByRole('dialog', { name: 'Keyboard Shortcuts' }).isVisible();

test('a first run with a PO-35 only: welcome, picker, files on disk, the Studio in place of the entry', T, async () => {
  const openerLog = join('/tmp', `kestrine-opener-${process.pid}-${Date.now()}.log`);
  const app = await launchApp({ firstRun: 'fresh', env: { KESTRINE_TEST_OPENER_LOG: openerLog } });
  try {
    const page = await openFirstScreen(app);
    const welcome = page.getByRole('dialog', { name: 'Welcome to Kestrine' });
    await welcome.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Welcome to Kestrine');

    // Before the acknowledgement, Escape, "?" and F1 do nothing.
    await page.keyboard.press('Escape');
    await page.keyboard.press('Shift+?');
    await page.keyboard.press('F1');
    await page.waitForTimeout(300);
    assert.equal(await welcome.isVisible(), true);
    assert.equal(await shortcutsOpen(page), false);

    const proceed = page.getByRole('button', { name: 'Continue with Kestrine' });
    assert.equal(await proceed.getAttribute('aria-disabled'), 'true');
    assert.equal(await page.getByText('Tick both boxes to continue.').isVisible(), true);
    await page.getByLabel(AGREE).check();
    await proceed.dispatchEvent('click');
    await page.waitForTimeout(200);
    assert.equal(await welcome.isVisible(), true, 'one box is not enough');

    // Links go through the opener.
    await page.getByRole('button', { name: 'Terms of Service' }).click();
    await page.getByRole('button', { name: 'How to Back Up a PO-32' }).click();
    await until(() => readText(openerLog).split('\n').filter(Boolean).length === 2, 'the opener log');
    assert.deepEqual(readText(openerLog).trim().split('\n'), ['https://fenwright.com/terms', 'https://fenwright.com/docs/kestrine/backup-and-restore/']);

    const entries = await page.evaluate(() => history.length);
    await page.getByLabel(UNDERSTAND).check();
    await proceed.click();
    await page.getByRole('heading', { name: PICKER }).waitFor();
    const ack = await until(() => storeFile(app, 'first-run.dat'), 'first-run.dat');
    assert.equal(ack.po_first_run_ack.version, 1);
    assert.ok(!Number.isNaN(Date.parse(ack.po_first_run_ack.acknowledgedAt)));

    const cont = page.getByRole('button', { name: 'Continue', exact: true });
    assert.equal(await cont.getAttribute('aria-disabled'), 'true');
    await page.getByRole('checkbox', { name: 'PO-35 Speak' }).click();
    await page.getByRole('status').filter({ hasText: "Kestrine can't edit the PO-35's sounds" }).waitFor();
    await cont.click();
    await page.getByRole('heading', { name: PICKER }).waitFor({ state: 'detached' });
    assert.equal(new URL(page.url()).pathname, '/studio');
    assert.equal(await page.evaluate(() => history.length), entries, 'the entry was replaced');
    const stored = await page.evaluate(() => ({
      owned: localStorage.getItem('po_my_devices'), active: localStorage.getItem('po_active_device'),
      done: localStorage.getItem('po_device_picker_done'), pending: localStorage.getItem('po_device_picker_pending'),
    }));
    assert.deepEqual(stored, { owned: '["po35"]', active: 'po32', done: 'true', pending: 'true' });
    const devices = await until(() => {
      const d = storeFile(app, 'devices.dat');
      return d && d.po_device_picker_done === 'true' && d.po_my_devices ? d : null;
    }, 'devices.dat');
    assert.equal(devices.po_my_devices, '["po35"]');
    assert.equal(devices.po_active_device, 'po32');

    // Acknowledged now: "?" opens the shortcuts.
    await page.keyboard.press('Shift+?');
    await page.getByRole('dialog', { name: 'Keyboard Shortcuts' }).waitFor();

    // The next start asks nothing.
    await page.reload();
    await page.locator('[data-workspace="ready"]').waitFor();
    await page.waitForTimeout(700);
    assert.equal(await page.getByRole('dialog').count(), 0);
  } finally {
    await app.close();
  }
});

for (const how of ['Skip for Now', 'Escape']) {
  test(`the picker left by ${how}: no devices stored, the picker never returns`, T, async () => {
    const app = await launchApp({ firstRun: 'fresh' });
    try {
      const page = await openFirstScreen(app);
      await page.getByRole('dialog', { name: 'Welcome to Kestrine' }).waitFor();
      await acceptWelcome(page);
      await page.getByRole('heading', { name: PICKER }).waitFor();
      if (how === 'Escape') await page.keyboard.press('Escape');
      else await page.getByRole('button', { name: 'Skip for Now' }).click();
      await page.getByRole('heading', { name: PICKER }).waitFor({ state: 'detached' });
      const stored = await page.evaluate(() => [localStorage.getItem('po_my_devices'), localStorage.getItem('po_device_picker_done')]);
      assert.deepEqual(stored, [null, 'true']);
      assert.equal(new URL(page.url()).pathname, '/studio');
      await page.reload();
      await page.locator('[data-workspace="ready"]').waitFor();
      await page.waitForTimeout(700);
      assert.equal(await page.getByRole('heading', { name: PICKER }).count(), 0);
    } finally {
      await app.close();
    }
  });
}

test('an existing user without an acknowledgement sees the welcome only', T, async () => {
  const app = await launchApp({ firstRun: 'fresh' });
  try {
    seedStoreFile(app.profile, 'devices.dat', { po_my_devices: '["po32"]', po_active_device: 'po32' });
    const page = await openFirstScreen(app);
    await page.getByRole('dialog', { name: 'Welcome to Kestrine' }).waitFor();
    await acceptWelcome(page);
    await page.getByRole('dialog', { name: 'Welcome to Kestrine' }).waitFor({ state: 'detached' });
    await page.waitForTimeout(500);
    assert.equal(await page.getByRole('heading', { name: PICKER }).count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('po_device_picker_pending')), null);
    await until(() => storeFile(app, 'first-run.dat'), 'first-run.dat');
  } finally {
    await app.close();
  }
});

for (const answer of ['Cancel', 'Turn On']) {
  test(`a beta switch left on without consent is asked again after the splash: ${answer}`, T, async () => {
    const app = await launchApp();
    try {
      seedStoreFile(app.profile, 'beta.dat', { po_beta_tester: 'true' });
      const page = await openFirstScreen(app);
      const dialog = page.getByRole('dialog', { name: 'Turn On Beta Tester Mode?' });
      await dialog.waitFor();
      await dialog.getByText('Beta Tester Mode now asks for your OK', { exact: false }).waitFor();
      assert.equal(await page.getByRole('link', { name: 'Fenwright Network' }).count() + await page.locator('[data-destination-id="/network"]').count(), 0);
      if (answer === 'Cancel') {
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await dialog.waitFor({ state: 'detached' });
        assert.equal(await page.evaluate(() => localStorage.getItem('po_beta_tester')), 'false');
        await until(() => storeFile(app, 'beta.dat')?.po_beta_tester === 'false', 'beta.dat off');
        return;
      }
      const turnOn = dialog.getByRole('button', { name: 'Turn On', exact: true });
      assert.equal(await turnOn.getAttribute('aria-disabled'), 'true');
      await dialog.getByLabel('I understand these features are experimental.').check();
      await turnOn.click();
      await dialog.waitFor({ state: 'detached' });
      // Routes and navigation change at once.
      await page.locator('[data-destination-id="/network"]').first().waitFor();
      const consent = JSON.parse(await page.evaluate(() => localStorage.getItem('po_beta_consent')));
      assert.equal(consent.appVersion, '1.4.2');
      assert.equal(consent.consentVersion, 1);
      const file = await until(() => storeFile(app, 'beta-consent.dat'), 'beta-consent.dat');
      assert.deepEqual(file.po_beta_consent, consent);
      const log = await until(() => findFiles(app.profile.dir, 'session.log').map(readText).join('\n')
        .includes('Beta Tester Mode turned on with consent (text v1, app 1.4.2)'), 'the info line');
      assert.ok(log);
      // Settings lists Diagnostics now.
      await page.evaluate(() => {
        history.pushState(null, '', '/settings');
        window.dispatchEvent(new PopStateEvent('popstate'));
      });
      await page.getByRole('tab', { name: /^Diagnostics/ }).or(page.getByRole('button', { name: /^Diagnostics/ })).first().waitFor();
    } finally {
      await app.close();
    }
  });
}

test('shortcuts: "?" and F1 open the dialog, never while typing; the search finds keys per platform', T, async () => {
  const app = await launchApp();
  try {
    const page = await openFirstScreen(app);
    const dialog = page.getByRole('dialog', { name: 'Keyboard Shortcuts' });
    await page.keyboard.press('F1');
    await dialog.waitFor();
    const search = dialog.getByRole('textbox', { name: 'Search keyboard shortcuts' });
    await search.fill('ctrl');
    assert.equal(await dialog.getByText('8 shortcuts found').isVisible(), true);
    const caps = await dialog.locator('kbd').allTextContents();
    assert.ok(caps.includes('Ctrl+1') && !caps.some((c) => c.startsWith('Cmd')), caps.join(','));
    // Typing "?" into the search types it.
    await search.fill('');
    await search.press('Shift+?');
    assert.equal(await search.inputValue(), '?');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // In a text field of the page, "?" is only a character.
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'probe-field';
      document.querySelector('[data-app-scroller]').appendChild(input);
      input.focus();
    });
    await page.keyboard.press('Shift+?');
    assert.equal(await page.locator('#probe-field').inputValue(), '?');
    assert.equal(await shortcutsOpen(page), false);
    await page.evaluate(() => document.getElementById('probe-field').remove());

    await page.locator('body').click({ position: { x: 600, y: 400 } });
    await page.keyboard.press('Shift+?');
    await dialog.waitFor();
    // Its search text is kept from one opening to the next.
    assert.equal(await search.inputValue(), '?');
  } finally {
    await app.close();
  }
});
