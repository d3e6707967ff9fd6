// Theme selection and accessibility settings in the real binary over loopback, in
// headless Chromium: the picker through all nine themes, two windows kept in step, and
// settings seeded into storage before the page starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { goToRoute, launchApp, openFirstScreen, shareBrowserInFile } from './harness.mjs';

shareBrowserInFile();

const T = { timeout: 180000 };

// id, name, scheme shown (Default and Mono follow the light choice), key tokens in that scheme
const THEMES = [
  ['default', 'Default', 'light', { '--ks-text-primary': '#0F1419', '--ks-primary': '#0e7490', '--mantine-color-body': '#EEF1F4' }],
  ['phosphor', 'Phosphor', 'dark', { '--ks-text-primary': '#c1c8c3', '--ks-bg-1': '#0a0c0a', '--ks-radius-pill': '0px' }],
  ['tape-hiss', 'Tape Hiss', 'light', { '--ks-text-primary': '#2A2521', '--ks-bg-1': '#FAF6F1', '--ks-primary': '#A2632B' }],
  ['neon-rack', 'Neon Rack', 'dark', { '--ks-text-primary': '#E8E8F0', '--ks-bg-body': '#0A0A14', '--ks-primary': '#00E5FF' }],
  ['studio-daylight', 'Studio Daylight', 'light', { '--ks-text-primary': '#1C1917', '--mantine-color-body': '#FAFAF8' }],
  ['mono', 'Mono', 'light', { '--ks-text-primary': '#0C0C0C', '--ks-bg-1': '#FAFAFA', '--ks-radius-pill': '0px' }],
  ['oxide', 'Oxide', 'dark', { '--ks-text-primary': '#E8E0D8', '--ks-bg-1': '#141210', '--ks-primary': '#C45A2C' }],
  ['vapor', 'Vapor', 'dark', { '--ks-text-primary': '#E8E0F0', '--ks-bg-1': '#12081F', '--ks-primary': '#E84393' }],
  ['parchment', 'Parchment', 'light', { '--ks-text-primary': '#2C2418', '--ks-bg-1': '#F5F0E8', '--ks-primary': '#2B4570' }],
];

function readState(page, names) {
  return page.evaluate((tokens) => {
    const cs = getComputedStyle(document.documentElement);
    return {
      scheme: document.documentElement.getAttribute('data-mantine-color-scheme'),
      themeClasses: [...document.body.classList].filter((c) => c.startsWith('theme-')),
      stored: localStorage.getItem('kestrine_theme'),
      tokens: Object.fromEntries(tokens.map((t) => [t, cs.getPropertyValue(t).trim().toLowerCase()])),
      fontScale: cs.getPropertyValue('--ks-font-scale').trim(),
      reduceMotion: document.documentElement.getAttribute('data-reduce-motion'),
      modeControl: !!document.querySelector('[data-fnw-theme-mode]'),
    };
  }, names);
}

const lower = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, v.toLowerCase()]));

test('the picker goes through the nine themes, each applied at once, stored and announced', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.emulateMedia({ colorScheme: 'light' });
    await openFirstScreen(app);
    await goToRoute(page, '/settings');
    await page.evaluate(() => {
      window.__themeChanged = 0;
      window.addEventListener('theme-changed', () => { window.__themeChanged += 1; });
    });
    const picker = page.locator('[data-fnw-theme-picker]');
    await picker.waitFor();
    await page.getByRole('button', { name: 'Change Theme' }).click();
    const chooser = page.getByRole('dialog', { name: 'Choose a Theme' });
    await chooser.waitFor();

    let count = 0;
    for (const [id, name, scheme, tokens] of THEMES) {
      const button = chooser.getByRole('button', { name: `Select ${name} theme` });
      await button.click();
      count += 1;
      await page.waitForFunction((cls) => document.body.classList.contains(cls), id === 'default' ? 'theme-enclosure' : `theme-${id}`);
      const state = await readState(page, Object.keys(tokens));
      assert.deepEqual(state.tokens, lower(tokens), `${id} tokens`);
      assert.equal(state.scheme, scheme, `${id} scheme`);
      assert.equal(state.stored, id);
      assert.equal(state.themeClasses.length, 1, `${id}: one theme class`);
      assert.equal(await button.getAttribute('aria-pressed'), 'true');
      assert.equal(await chooser.isVisible(), true, 'the chooser stays open after a choice');
      assert.equal(await page.evaluate(() => window.__themeChanged), count);
    }

    // Derived tokens reach the page: every theme carries its readable status colours.
    const derived = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ks-state-fill-red').trim());
    assert.match(derived, /^#[0-9a-f]{6}$/);

    await chooser.locator('[data-fnw-theme-picker-done]').click();
    await chooser.waitFor({ state: 'hidden' });
    // Parchment fixes its scheme: no light-or-dark control.
    assert.equal(await page.locator('[data-fnw-theme-mode]').count(), 0);

    // Default follows the user's choice again, and offers the control.
    await page.getByRole('button', { name: 'Change Theme' }).click();
    await chooser.getByRole('button', { name: 'Select Default theme' }).click();
    await page.getByRole('button', { name: 'Close Theme Chooser' }).click();
    await chooser.waitFor({ state: 'hidden' });
    const mode = page.locator('[data-fnw-theme-mode]');
    await mode.waitFor();
    const layout = await mode.getAttribute('data-layout');
    assert.match(layout, /^(inline|stacked|select)$/);
    if (layout === 'select') {
      await mode.getByRole('textbox', { name: 'Light or Dark' }).click();
      await page.getByRole('option', { name: 'Dark' }).click();
    } else {
      await mode.getByRole('radiogroup', { name: 'Light or Dark' }).getByText('Dark', { exact: true }).click();
    }
    await page.waitForFunction(() => document.documentElement.getAttribute('data-mantine-color-scheme') === 'dark');
    const dark = await readState(page, ['--ks-text-primary', '--mantine-color-body']);
    assert.deepEqual(dark.tokens, { '--ks-text-primary': '#f1f5f9', '--mantine-color-body': '#0d1013' });
    assert.equal(await page.evaluate(() => localStorage.getItem('mantine-color-scheme-value')), 'dark');

    // A fixed-scheme theme shows its own scheme over the choice; back on Default the choice returns.
    await page.getByRole('button', { name: 'Change Theme' }).click();
    await chooser.getByRole('button', { name: 'Select Tape Hiss theme' }).click();
    await page.waitForFunction(() => document.documentElement.getAttribute('data-mantine-color-scheme') === 'light');
    await chooser.getByRole('button', { name: 'Select Default theme' }).click();
    await page.waitForFunction(() => document.documentElement.getAttribute('data-mantine-color-scheme') === 'dark');
    // mod+J toggles light and dark while the theme follows the choice.
    await page.keyboard.press('Control+j');
    await page.waitForFunction(() => document.documentElement.getAttribute('data-mantine-color-scheme') === 'light');
  } finally {
    await app.close();
  }
});

test('two pages of the application stay in step through the storage event', T, async () => {
  const app = await launchApp();
  try {
    const first = await openFirstScreen(app);
    const second = await app.context.newPage();
    await second.goto(new URL('/settings', app.origin).href);
    await second.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
    await goToRoute(first, '/settings');

    await first.getByRole('button', { name: 'Change Theme' }).click();
    await first.getByRole('button', { name: 'Select Vapor theme' }).click();
    await second.waitForFunction(() => document.body.classList.contains('theme-vapor'), null, { timeout: 10000 });
    const state = await readState(second, ['--ks-bg-1']);
    assert.deepEqual(state.tokens, { '--ks-bg-1': '#12081f' });
    assert.equal(state.scheme, 'dark');
    // The second page's picker shows the new theme without a reload.
    assert.match(await second.locator('[data-fnw-theme-picker-row]').textContent(), /Vapor/);

    await first.getByRole('button', { name: 'Select Mono theme' }).click();
    await second.waitForFunction(() => document.body.classList.contains('theme-mono'), null, { timeout: 10000 });
  } finally {
    await app.close();
  }
});

/** Seeds web storage before any script of the page runs, and notes what the root looked like at the first render. */
async function seededStart(app, entries) {
  await app.context.addInitScript((seed) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
    const mo = new MutationObserver(() => {
      const root = document.getElementById('root');
      if (root && root.children.length > 0 && !window.__firstRender) {
        window.__firstRender = { reduceMotion: document.documentElement.getAttribute('data-reduce-motion') };
        mo.disconnect();
      }
    });
    mo.observe(document, { childList: true, subtree: true });
  }, entries);
  return openFirstScreen(app);
}

test('seeded accessibility values apply from the first frame; bad values read as the defaults', T, async () => {
  const app = await launchApp();
  try {
    const page = await seededStart(app, {
      wrenfield_font_scale: '1.25', wrenfield_colorblind_mode: 'high-contrast', wrenfield_reduce_motion: 'on',
      kestrine_theme: 'no-such-theme', 'mantine-color-scheme-value': 'dark',
    });
    const state = await readState(page, ['--ks-error', '--ks-success']);
    assert.equal(state.fontScale, '1.25');
    assert.equal(state.reduceMotion, 'on');
    assert.deepEqual(await page.evaluate(() => window.__firstRender), { reduceMotion: 'on' });
    assert.deepEqual(state.themeClasses, ['theme-enclosure']); // an unknown id shows Default
    assert.equal(state.stored, 'no-such-theme'); // and the stored text stays
    assert.equal(state.scheme, 'dark');
    // High contrast in the dark scheme keeps its light error colour.
    assert.deepEqual(state.tokens, { '--ks-error': '#dc2626', '--ks-success': '#16a34a' });
  } finally {
    await app.close();
  }

  const bad = await launchApp();
  try {
    const page = await seededStart(bad, { wrenfield_font_scale: '2', wrenfield_colorblind_mode: 'Protanopia', wrenfield_reduce_motion: 'yes' });
    const state = await readState(page, ['--ks-error']);
    assert.equal(state.fontScale, '1');
    assert.equal(state.reduceMotion, null);
    assert.deepEqual(state.tokens, { '--ks-error': '#ef4444' });
  } finally {
    await bad.close();
  }
});
