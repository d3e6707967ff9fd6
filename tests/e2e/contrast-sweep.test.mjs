// Every page in every theme, read from computed styles in headless Chromium: text reaches
// 4.5:1 against what it sits on, and fields, checks and tracks stand out at 3:1.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, goToRoute, launchApp, makeProfile, openFirstScreen, startServer } from './harness.mjs';
import { contrastFaults } from './contrastProbe.mjs';

const T = { timeout: 900000 };
const require = createRequire(join(resolve(dirname(fileURLToPath(import.meta.url)), '../..'), 'ui', 'package.json'));
const { chromium } = require('playwright-core');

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

/** Ten seconds of 16-bit mono silence at 44.1 kHz: the fake microphone hears nothing, so the dialog waits. */
function silentWav(path) {
  const rate = 44100;
  const data = rate * 2 * 10;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0); b.writeUInt32LE(36 + data, 4); b.write('WAVE', 8); b.write('fmt ', 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(data, 40);
  writeFileSync(path, b);
}

test('the capture dialog reads in every theme while it waits for the backup', T, async () => {
  const profile = makeProfile();
  const wav = join(profile.dir, 'silence.wav');
  silentWav(wav);
  const server = await startServer(profile);
  const context = await chromium.launchPersistentContext(join(profile.dir, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`],
  });
  try {
    const page = context.pages()[0] ?? await context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(server.url);
    await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    const all = [];
    for (const [id, scheme] of VARIANTS) {
      await page.evaluate(([theme, s]) => {
        localStorage.setItem('kestrine_theme', theme);
        localStorage.setItem('mantine-color-scheme-value', s);
      }, [id, scheme]);
      await page.goto(new URL('/transfer', server.url).href);
      await page.getByTestId('backup-record').click();
      const dialog = page.locator('[data-testid="capture-dialog"][data-phase="armed"]');
      await dialog.waitFor({ timeout: 30000 });
      await dialog.getByText('Waiting for the backup to start.').waitFor();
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
