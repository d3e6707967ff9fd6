// In the real window: Beta Tester Mode turned on from the About section's version (three clicks,
// the consent dialog), kept in the store files, still on after the window is started again,
// and turned off from About.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, startWindow, storeFile, until, xpathLiteral } from './harness.mjs';

const UNDERSTAND = 'I understand these features are experimental.';

const dialogs = (win) => win.driver.findElements(By.css('[role="dialog"]'));
const po33Choice = (win) => win.driver.findElements(By.css('.ks-device-tile[data-family="po33"]'));

test('Beta Tester Mode from the version in the window, kept across a relaunch, off again from About', { timeout: 240000 }, async (t) => {
  const win = await startWindow();
  t.after(() => win.close());

  await win.go('/settings?page=about');
  const version = await win.find('about-version');
  // One action sequence: three clicks without a round trip between them.
  await win.driver.actions().click(version).click(version).click(version).perform();
  await win.waitText('Turn On Beta Tester Mode?');
  const turnOn = await win.driver.findElement(By.css('[data-action-id="turn-on"]'));
  assert.equal(await turnOn.getAttribute('aria-disabled'), 'true');
  // A click that lands while the dialog is still opening can miss the box: click again
  // until the box is ticked.
  const box = await win.driver.findElement(By.css('[role="dialog"] input[type="checkbox"]'));
  const label = await win.driver.findElement(By.xpath(`//label[normalize-space(.)=${xpathLiteral(UNDERSTAND)}]`));
  for (let i = 0; i < 3 && !(await box.isSelected()); i++) {
    await label.click();
    await until(() => box.isSelected(), 3000, 'the consent box to be ticked').catch(() => {});
  }
  await until(async () => (await turnOn.getAttribute('aria-disabled')) !== 'true', 15000, 'Turn On to be enabled');
  await turnOn.click();
  await win.waitText('Beta Tester Mode Activated');
  await until(async () => (await dialogs(win)).length === 0, 5000, 'the dialog to close');

  const beta = await until(() => {
    const f = storeFile(win, 'beta.dat');
    return f?.po_beta_tester === 'true' && f.po_beta_consent ? f : null;
  }, 10000, 'beta.dat');
  const consent = await until(() => storeFile(win, 'beta-consent.dat')?.po_beta_consent, 10000, 'beta-consent.dat');
  assert.deepEqual(JSON.parse(beta.po_beta_consent), consent);
  assert.deepEqual([consent.appVersion, consent.consentVersion, typeof consent.acceptedAt], ['1.4.2', 1, 'string']);

  await win.go('/settings?page=devices');
  await until(async () => (await po33Choice(win)).length === 1, 10000, 'the PO-33 in the device list');

  // Started again: the mode is still on, and About turns it off.
  await win.relaunch();
  await win.go('/settings?page=about');
  await win.clickButton('Turn Off Beta Tester Mode');
  await win.waitText('Beta Tester Mode Deactivated');
  await until(() => storeFile(win, 'beta.dat')?.po_beta_tester === 'false', 10000, 'beta.dat off');
  assert.deepEqual(storeFile(win, 'beta-consent.dat').po_beta_consent, consent, 'the consent stays');
  await win.go('/settings?page=devices');
  await until(async () => (await win.driver.findElements(By.css('.ks-device-tile[data-family="po32"]'))).length === 1
    && (await po33Choice(win)).length === 0, 10000, 'the device list without the PO-33');
});
