// How the screens are drawn, measured in headless Chromium: the splash's maker line inside
// its box, dialogs that keep still under reduced motion, the lit pad's number readable, the
// Library's and the Recycle Bin's columns, the Transfer page's gutters and the shipped fonts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { goToRoute, launchApp, openFirstScreen, shareBrowserInFile } from './harness.mjs';
import { contrastFaults } from './contrastProbe.mjs';

shareBrowserInFile();

const T = { timeout: 240000 };

const notice = (page, text) => page.locator('.mantine-Notification-root').filter({ hasText: text });

test('the splash keeps "Fenwright Studio" inside its lockup', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    // Without the page's script the static splash stays, and is what the first paint shows.
    await page.route(/\/assets\/.*\.js$/, (route) => route.abort());
    await page.goto(app.server.url);
    const box = await page.locator('#fnw-splash-static .fnw-splash__lockup svg').evaluate((svg) => {
      const text = svg.querySelector('text');
      const s = svg.getBoundingClientRect();
      const t = text.getBoundingClientRect();
      return { svgLeft: s.left, svgRight: s.right, textLeft: t.left, textRight: t.right, label: text.textContent };
    });
    assert.equal(box.label, 'FENWRIGHT STUDIO');
    assert.ok(box.textLeft >= box.svgLeft - 0.5 && box.textRight <= box.svgRight + 0.5, `text ${box.textLeft}..${box.textRight} in box ${box.svgLeft}..${box.svgRight}`);
  } finally {
    await app.close();
  }
});

test('with the system asking for reduced motion, a dialog appears in place without sliding', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await openFirstScreen(app);
    await goToRoute(page, '/settings');
    // Every style the dialog's content takes from the moment it is added.
    await page.evaluate(() => {
      window.__dialogStyles = [];
      const note = (el) => {
        const cs = getComputedStyle(el);
        window.__dialogStyles.push({ transform: cs.transform, transition: cs.transitionDuration });
      };
      const seen = new Set();
      const watch = () => {
        for (const el of document.querySelectorAll('.mantine-Modal-content')) {
          note(el);
          if (!seen.has(el)) { seen.add(el); new MutationObserver(() => note(el)).observe(el, { attributes: true, attributeFilter: ['style'] }); }
        }
      };
      new MutationObserver(watch).observe(document.body, { childList: true, subtree: true });
    });
    await page.getByRole('button', { name: 'Change Theme' }).click();
    await page.getByRole('dialog', { name: 'Choose a Theme' }).waitFor();
    const styles = await page.evaluate(() => window.__dialogStyles);
    assert.ok(styles.length > 0);
    for (const s of styles) {
      assert.ok(s.transform === 'none' || /^matrix\(1, 0, 0, 1, 0, 0\)$/.test(s.transform), `moved: ${JSON.stringify(s)}`);
    }
  } finally {
    await app.close();
  }
});

test('the lit pad shows its number readably in every theme', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await openFirstScreen(app);
    for (const [id, scheme] of [['default', 'light'], ['default', 'dark'], ['tape-hiss', 'light'], ['mono', 'dark'], ['oxide', 'dark'], ['parchment', 'light']]) {
      await page.evaluate(([t, s]) => {
        localStorage.setItem('kestrine_theme', t);
        localStorage.setItem('mantine-color-scheme-value', s);
      }, [id, scheme]);
      await page.goto(new URL('/studio', app.origin).href);
      await page.locator('.po32-Pad[data-lit]').first().waitFor();
      const faults = await page.evaluate(contrastFaults);
      const pads = faults.filter((f) => f.what.startsWith('span') && /"\d{1,2}"$/.test(f.what));
      assert.deepEqual(pads, [], `${id} ${scheme}`);
      const lit = await page.locator('.po32-Pad[data-lit] span').first().evaluate((el) => getComputedStyle(el).color);
      assert.ok(lit, 'a lit pad was read');
    }
  } finally {
    await app.close();
  }
});

test('the paper themes show their page colour, not pure white', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await openFirstScreen(app);
    for (const [id, paper] of [['parchment', 'rgb(245, 240, 232)'], ['tape-hiss', 'rgb(250, 246, 241)']]) {
      await page.evaluate((t) => localStorage.setItem('kestrine_theme', t), id);
      await page.goto(new URL('/library', app.origin).href);
      await page.getByTestId('library-item').first().waitFor();
      const shown = await page.evaluate(() => [document.body, document.querySelector('.fnw-AdaptiveShell-root')].map((e) => getComputedStyle(e).backgroundColor));
      assert.deepEqual(shown, [paper, paper], id);
    }
  } finally {
    await app.close();
  }
});

test('Library actions line up row to row and the Recycle Bin shows every heading', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.setViewportSize({ width: 1280, height: 800 });
    await openFirstScreen(app);
    await goToRoute(page, '/library');
    await page.getByTestId('library-item').first().waitFor();
    for (const [name, button, saved] of [['Snare Hit', 'Save Sound', 'Saved sound “Snare Hit”.'], ['Four Bars', 'Save Pattern', 'Saved pattern “Four Bars”.']]) {
      await page.getByRole('button', { name: 'Save Current' }).first().click();
      await page.getByRole('dialog', { name: 'Save Current' }).getByRole('textbox', { name: 'Name' }).fill(name);
      await page.getByRole('button', { name: button }).click();
      await notice(page, saved).waitFor();
    }
    const menus = await page.locator('[data-library-actions]').evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().left)));
    assert.ok(menus.length >= 3, `rows: ${menus.length}`);
    assert.equal(new Set(menus).size, 1, `the "⋯" buttons stand at ${menus.join(', ')}`);

    await page.waitForFunction(() => !document.querySelector('[role="menuitem"]'));
    await page.getByRole('button', { name: 'Actions for Four Bars' }).click();
    await page.getByRole('menuitem', { name: 'Delete', exact: true }).click();
    await notice(page, 'Moved “Four Bars” to the Recycle Bin.').waitFor();
    await goToRoute(page, '/recycle-bin');
    const heads = page.locator('[role="columnheader"]');
    await heads.first().waitFor();
    const cut = await heads.evaluateAll((els) => els.filter((h) => {
      const spill = (e) => e.scrollWidth > e.clientWidth + 1;
      return spill(h) || [...h.querySelectorAll('*')].some((e) => e.clientWidth > 1 && !e.closest('.fnw-visually-hidden') && spill(e));
    }).map((h) => h.textContent));
    assert.ok((await heads.allTextContents()).some((t) => t.includes('Restores To')));
    assert.deepEqual(cut, [], 'headings cut at 1280 px');
  } finally {
    await app.close();
  }
});

test('the Transfer page keeps its gutters off the sidebar and the window edge', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    await openFirstScreen(app);
    for (const [width, side] of [[1280, 'sidebar'], [400, 'window edge']]) {
      await page.setViewportSize({ width, height: 800 });
      await goToRoute(page, '/transfer');
      const title = page.getByTestId('transfer').getByRole('heading', { name: 'Transfer & Import' });
      await title.waitFor();
      const gap = await page.getByTestId('transfer').evaluate((root) => {
        const main = root.parentElement.getBoundingClientRect();
        const t = [...root.querySelectorAll('h2')][0].getBoundingClientRect();
        const rights = [...root.querySelectorAll('*')].map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0).map((r) => r.right);
        return { left: t.left - main.left, right: main.right - Math.max(...rights) };
      });
      assert.ok(gap.left >= 12, `title ${gap.left} px from the ${side}`);
      assert.ok(gap.right >= 12, `content ${gap.right} px from the right at ${width} px`);
    }
  } finally {
    await app.close();
  }
});

test('text and value readouts draw with the fonts the application ships, in every theme', T, async () => {
  const app = await launchApp();
  try {
    const { page } = app;
    const cdp = await app.context.newCDPSession(page);
    await openFirstScreen(app);
    const fontsOf = async (selector) => {
      const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      assert.ok(nodeId, `no ${selector}`);
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      return fonts;
    };
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    for (const [id, body, mono] of [['default', 'Open Sans', 'JetBrains Mono'], ['tape-hiss', 'DM Sans', 'JetBrains Mono'], ['parchment', 'Source Sans 3', 'JetBrains Mono'], ['oxide', 'IBM Plex Sans', 'JetBrains Mono']]) {
      await page.evaluate((t) => localStorage.setItem('kestrine_theme', t), id);
      await page.goto(new URL('/studio', app.origin).href);
      await page.getByTestId('sequencer-sound').waitFor();
      await page.evaluate(() => document.fonts.ready);
      for (const [selector, family] of [['.mantine-Button-label', body], ['[data-testid="sequencer-sound"]', mono]]) {
        const fonts = await fontsOf(selector);
        // Variable faces report their instance ("DM Sans 9pt").
        assert.deepEqual(fonts.map((f) => [f.familyName.startsWith(family), f.isCustomFont]), [[true, true]], `${id}: ${selector} drew ${JSON.stringify(fonts)}`);
      }
    }
    // Every face came from the application's own origin.
    const sources = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => /\.woff2$/.test(e.name)).map((e) => new URL(e.name).origin));
    assert.ok(sources.length > 0);
    assert.deepEqual([...new Set(sources)], [app.origin]);
  } finally {
    await app.close();
  }
});
