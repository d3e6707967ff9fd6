// Every page in every theme, read from computed styles in headless Chromium: text reaches
// 4.5:1 against what it sits on, and fields, checks and tracks stand out at 3:1.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { goToRoute, launchApp, makeProfile, openFirstScreen, startServer } from './harness.mjs';
import { contrastFaults } from './contrastProbe.mjs';
import { shareMicBrowserInFile } from './micBrowser.mjs';

const T = { timeout: 900000 };
const mic = shareMicBrowserInFile();

// Each theme in each scheme it can be shown in.
const VARIANTS = [
  ['default', 'light'], ['default', 'dark'], ['phosphor', 'dark'], ['tape-hiss', 'light'], ['neon-rack', 'dark'],
  ['studio-daylight', 'light'], ['mono', 'light'], ['mono', 'dark'], ['oxide', 'dark'], ['vapor', 'dark'], ['parchment', 'light'],
];
// Each page with what shows it has rendered (a route change keeps the old page up while the new one loads).
const PAGES = [
  ['/studio', '[data-testid="sequencer-sound"]'], ['/transfer', '[data-testid="transfer"]'], ['/library', '[data-testid="library-item"]'],
  ['/network', '[data-testid="network-page"]'], ['/settings', '[data-fnw-theme-picker]'], ['/recycle-bin', '.fnw-RecycleBinBody'],
  ['/po33', '[data-testid="po33-backups-page"]'], ['/po33-samples', '.fnw-Po33Samples[data-phase="ready"]'],
];

async function showPage(page, path, ready) {
  await goToRoute(page, path);
  await page.locator(ready).first().waitFor({ timeout: 30000 });
  // Two frames after the route's first render, with fonts in.
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
}

/**
 * Opens a second window of the app at `url` and answers a switch to a theme and scheme: what
 * that window stores reaches `page` through the storage event, so the theme changes under a
 * page that stays up, as it does for a user with two windows, instead of a reload per theme.
 */
async function themeSwitcher(page, url) {
  const other = await page.context().newPage();
  await other.goto(url);
  await other.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
  // A page behind another draws no frames: the one under test comes to the front again.
  await page.bringToFront();
  return async (id, scheme) => {
    await other.evaluate(([theme, s]) => {
      localStorage.setItem('kestrine_theme', theme);
      localStorage.setItem('mantine-color-scheme-value', s);
    }, [id, scheme]);
    await page.waitForFunction(([cls, s]) => document.body.classList.contains(cls)
      && document.documentElement.getAttribute('data-mantine-color-scheme') === s, [id === 'default' ? 'theme-enclosure' : `theme-${id}`, scheme]);
  };
}

const describe = (faults) => faults.map((f) => `  ${f.kind} ${f.ratio}:1 ${f.fg} on ${f.bg} ${f.what}`).join('\n');

test('every page in every theme keeps its text and control edges readable', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await openFirstScreen(app);
    await page.evaluate(() => {
      // Beta tester mode shows every page, the Fenwright Network among them.
      localStorage.setItem('po_po33_support', 'true');
      localStorage.setItem('po_beta_tester', 'true');
      localStorage.setItem('po_beta_consent', JSON.stringify({ acceptedAt: '2025-01-01T00:00:00.000Z' }));
    });
    await page.reload();
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    const switchTo = await themeSwitcher(page, new URL('/settings', app.server.url).href);
    const all = [];
    for (const [id, scheme] of VARIANTS) {
      await switchTo(id, scheme);
      for (const [path, ready] of PAGES) {
        await showPage(page, path, ready);
        const faults = await page.evaluate(contrastFaults);
        if (faults.length) all.push(`${id} ${scheme} ${path}\n${describe(faults)}`);
      }
    }
    assert.equal(all.length, 0, `contrast below the floor:\n${all.join('\n')}`);
  } finally {
    await app.close();
  }
});

test('the capture dialog reads in every theme while it waits for the backup', T, async () => {
  const profile = makeProfile();
  const server = await startServer(profile);
  mic.play(null);
  const context = await mic.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
  try {
    const page = await context.newPage();
    await page.goto(server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    // The dialog stays open and waiting while the theme changes under it.
    const switchTo = await themeSwitcher(page, new URL('/library', server.url).href);
    const armed = page.locator('[data-testid="capture-dialog"][data-phase="armed"]');
    const all = [];
    for (const [id, scheme] of VARIANTS) {
      await switchTo(id, scheme);
      if (!await armed.count()) {
        // First, or the wait for sound ran out on a slow machine: the page opens afresh in the theme.
        await page.goto(new URL('/transfer', server.url).href);
        await page.getByTestId('backup-record').click();
        await armed.waitFor({ timeout: 30000 });
      }
      await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
      await armed.getByText('Waiting for the backup to start.').waitFor();
      const faults = (await page.evaluate(contrastFaults)).filter((f) => f.kind === 'text' || f.what.includes('Capture'));
      if (faults.length) all.push(`${id} ${scheme} capture dialog\n${describe(faults)}`);
    }
    assert.equal(all.length, 0, `contrast below the floor:\n${all.join('\n')}`);
  } finally {
    await context.close().catch(() => {});
    await server.stop().catch(() => {});
    profile.cleanup();
  }
});
