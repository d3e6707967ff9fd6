// Beta Tester Mode as a user reaches it in the shipped page, over loopback in headless Chromium:
// three clicks on the About section's version, the consent dialog, the consent kept in web
// storage and in the store files, the PO-33 tools shown and hidden again; and the click timing
// that decides whether the version row activates at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { appDataDir, goTo, launchApp, openFirstScreen, seedStoreFile, shareBrowserInFile, until } from './harness.mjs';

shareBrowserInFile();

const T = { timeout: 180000 };

const storeFile = (app, name) => {
  const p = join(appDataDir(app.profile), name);
  try {
    return existsSync(p) ? JSON.parse(readFileSync(p, 'utf8')) : null;
  } catch {
    return null;
  }
};

const notice = (page, title) => page.locator('.mantine-Notification-root').filter({ hasText: title });
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

/** Whether "/po33" is routable: its page comes up, where a hidden route is sent to the home (the Studio). */
async function po33Routable(page) {
  await goTo(page, '/po33');
  const outcome = await until(() => page.evaluate(() => {
    // A hidden route goes to '/' and on to the home page: wait until that has settled,
    // or a later pushState can lose to the second step.
    if (location.pathname === '/studio') return 'hidden';
    if (location.pathname !== '/po33') return null;
    return [...document.querySelectorAll('h1, h2, h3, h4')].some((h) => h.textContent.trim() === 'Back Up a PO-33') ? 'shown' : null;
  }), 'the PO-33 route to settle', 20000);
  return outcome === 'shown';
}

test('Beta Tester Mode from the version: three clicks, the consent, the PO-33 tools; Turn Off hides them', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 800 });
    await openFirstScreen(app);

    await goTo(page, '/settings?page=devices');
    const devices = page.getByRole('group', { name: 'My Pocket Operators' });
    await devices.waitFor();
    assert.equal(await devices.getByRole('checkbox', { name: 'PO-33 K.O!' }).count(), 0, 'no PO-33 before beta mode');

    await goTo(page, '/settings?page=about');
    const version = page.getByTestId('about-version');
    await version.waitFor();
    // A real triple click: three clicks well inside the 500 ms gaps.
    await version.click({ clickCount: 3 });
    const dialog = page.getByRole('dialog', { name: 'Turn On Beta Tester Mode?' });
    await dialog.waitFor();
    await dialog.getByText('Back up your Pocket Operator before you send it anything from a beta feature.').waitFor();
    const turnOn = dialog.getByRole('button', { name: 'Turn On', exact: true });
    assert.equal(await turnOn.getAttribute('aria-disabled'), 'true', 'Turn On waits for the box');
    await dialog.getByRole('checkbox', { name: 'I understand these features are experimental.' }).check();
    await turnOn.click();
    await dialog.waitFor({ state: 'detached' });
    await notice(page, 'Beta Tester Mode Activated').first().waitFor();
    await page.getByRole('group', { name: 'Beta Tester Mode' }).getByText("Shows features I'm still testing.").waitFor();

    // The consent: in web storage, mirrored to both store files.
    const raw = await stored(page, 'po_beta_consent');
    const consent = JSON.parse(raw);
    assert.deepEqual({ ...consent, acceptedAt: typeof consent.acceptedAt }, { acceptedAt: 'string', appVersion: '1.4.2', consentVersion: 1 });
    assert.equal(await stored(page, 'po_beta_tester'), 'true');
    await until(() => storeFile(app, 'beta.dat')?.po_beta_tester === 'true' && storeFile(app, 'beta.dat')?.po_beta_consent === raw, 'beta.dat');
    await until(() => storeFile(app, 'beta-consent.dat')?.po_beta_consent?.acceptedAt === consent.acceptedAt, 'beta-consent.dat');
    assert.deepEqual(storeFile(app, 'beta-consent.dat').po_beta_consent, consent);

    // The PO-33 tools: its device choice with the beta note, and its pages.
    await goTo(page, '/settings?page=devices');
    await devices.getByRole('checkbox', { name: 'PO-33 K.O!' }).waitFor();
    assert.equal(await po33Routable(page), true);

    // Turned off from About: the tools go, the consent stays.
    await goTo(page, '/settings?page=about');
    await page.getByRole('button', { name: 'Turn Off Beta Tester Mode' }).click();
    await notice(page, 'Beta Tester Mode Deactivated').first().waitFor();
    assert.equal(await page.getByRole('group', { name: 'Beta Tester Mode' }).count(), 0);
    assert.deepEqual([await stored(page, 'po_beta_tester'), await stored(page, 'po_beta_consent')], ['false', raw]);
    await until(() => storeFile(app, 'beta.dat')?.po_beta_tester === 'false', 'beta.dat off');
    assert.equal(await po33Routable(page), false);
    await goTo(page, '/settings?page=devices');
    await devices.waitFor();
    assert.equal(await devices.getByRole('checkbox', { name: 'PO-33 K.O!' }).count(), 0);

    // On again: the dialog is asked again and records a new time.
    await goTo(page, '/settings?page=about');
    await version.click({ clickCount: 3 });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('checkbox').isChecked(), false, 'the box starts unticked');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await stored(page, 'po_beta_tester'), 'false');

    assert.deepEqual(app.consoleLines.filter((l) => /Illegal invocation|pageerror/.test(l)), []);
  } finally {
    await app.close();
  }
});

test('the version row: a third click after the 500 ms gap starts over; the "Version" label counts', T, async () => {
  const app = await launchApp();
  try {
    // Beta mode on from the store files, as a returning tester's profile has it.
    const consent = JSON.stringify({ acceptedAt: '2025-01-01T00:00:00.000Z', appVersion: '1.4.2', consentVersion: 1 });
    seedStoreFile(app.profile, 'beta.dat', { po_beta_tester: 'true', po_beta_consent: consent });
    const { page } = app;
    await openFirstScreen(app);
    await goTo(page, '/settings?page=about');
    await page.getByRole('button', { name: 'Turn Off Beta Tester Mode' }).waitFor();

    // Clicks timed inside the page: each wait is queued after the row's own 500 ms timer, so
    // a busy machine delays both alike and their order holds. Turning off is synchronous.
    const clicks = (steps) => page.evaluate(async (list) => {
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const target = (what) => (what === 'label'
        ? [...document.querySelectorAll('[data-testid="about-card"] dt')].find((d) => d.textContent.trim() === 'Version')
        : document.querySelector('[data-testid="about-version"]'));
      await sleep(600);
      for (const [gap, what] of list) {
        if (gap) await sleep(gap);
        target(what).click();
      }
      return localStorage.getItem('po_beta_tester');
    }, steps);

    for (const [what, steps, after] of [
      ['two clicks and a third after 600 ms', [[0, 'value'], [0, 'value'], [600, 'value']], 'true'],
      ['three clicks 900 ms apart', [[0, 'value'], [900, 'value'], [900, 'value']], 'true'],
      ['three clicks 400 ms apart, the middle one on the label', [[0, 'value'], [400, 'label'], [400, 'value']], 'false'],
    ]) {
      assert.equal(await clicks(steps), after, what);
    }
    await notice(page, 'Beta Tester Mode Deactivated').first().waitFor();
    assert.equal(await notice(page, 'Beta Tester Mode Deactivated').count(), 1);
    assert.deepEqual(app.consoleLines.filter((l) => /Illegal invocation|pageerror/.test(l)), []);
  } finally {
    await app.close();
  }
});
