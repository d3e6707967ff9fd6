// Every page in every theme, read from computed styles in headless Chromium: text reaches
// 4.5:1 against what it sits on, and fields, checks and tracks stand out at 3:1.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, openFirstScreen } from './harness.mjs';
import { contrastFaults } from './contrastProbe.mjs';

const T = { timeout: 900000 };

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

async function goToRoute(page, path, ready) {
  await page.evaluate((p) => {
    history.pushState(null, '', p);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, path);
  await page.waitForURL((u) => u.pathname === path);
  await page.locator(ready).first().waitFor({ timeout: 30000 });
  // Two frames after the route's first render, with fonts in.
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
}

const describe = (faults) => faults.map((f) => `  ${f.kind} ${f.ratio}:1 ${f.fg} on ${f.bg} ${f.what}`).join('\n');

test('every page in every theme keeps its text and control edges readable', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await openFirstScreen(app);
    const all = [];
    for (const [id, scheme] of VARIANTS) {
      await page.evaluate(([theme, s]) => {
        localStorage.setItem('kestrine_theme', theme);
        localStorage.setItem('mantine-color-scheme-value', s);
        // Beta tester mode shows every page, the Fenwright Network among them.
        localStorage.setItem('po_po33_support', 'true');
        localStorage.setItem('po_beta_tester', 'true');
        localStorage.setItem('po_beta_consent', JSON.stringify({ acceptedAt: '2025-01-01T00:00:00.000Z' }));
      }, [id, scheme]);
      await page.reload();
      await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
      await page.waitForFunction((s) => document.documentElement.getAttribute('data-mantine-color-scheme') === s, scheme);
      for (const [path, ready] of PAGES) {
        await goToRoute(page, path, ready);
        const faults = await page.evaluate(contrastFaults);
        if (faults.length) all.push(`${id} ${scheme} ${path}\n${describe(faults)}`);
      }
    }
    assert.equal(all.length, 0, `contrast below the floor:\n${all.join('\n')}`);
  } finally {
    await app.close();
  }
});
