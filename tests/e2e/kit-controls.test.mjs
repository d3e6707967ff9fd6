// The kit's controls and layers in the gallery ("/kit-gallery", test builds), in headless
// Chromium against the real binary over loopback, driven with real keys, wheel and mouse.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, openFirstScreen, shareBrowserInFile } from './harness.mjs';

shareBrowserInFile();

const T = { timeout: 180000 };

async function openGallery(app) {
  await app.page.setViewportSize({ width: 1280, height: 900 });
  const page = await openFirstScreen(app);
  await page.evaluate(() => { history.pushState(null, '', '/kit-gallery'); window.dispatchEvent(new PopStateEvent('popstate')); });
  await page.getByTestId('kit-knob').waitFor();
  return page;
}

const valueOf = (loc) => loc.getAttribute('aria-valuenow').then(Number);

async function centre(loc) {
  await loc.scrollIntoViewIfNeeded();
  const b = await loc.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

test('gallery controls answer real keys, wheel turns and mouse drags', T, async () => {
  const app = await launchApp();
  try {
    const page = await openGallery(app);
    const knob = page.getByTestId('kit-knob').getByRole('slider', { name: 'Cutoff' });

    // Keys on the knob.
    await knob.focus();
    const keys = [['ArrowUp', 65], ['Shift+ArrowUp', 77], ['PageDown', 65], ['Home', 0], ['End', 127]];
    for (const [key, want] of keys) {
      await page.keyboard.press(key);
      assert.equal(await valueOf(knob), want, key);
    }
    // Ctrl-click resets to the default; the wheel turns it only while it has focus.
    const k = await centre(knob);
    await page.keyboard.down('Control');
    await page.mouse.click(k.x, k.y);
    await page.keyboard.up('Control');
    assert.equal(await valueOf(knob), 64);
    await knob.focus();
    await page.mouse.move(k.x, k.y);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => document.querySelector('[data-testid="kit-knob"] [role="slider"]').getAttribute('aria-valuenow') === '70');
    await page.evaluate(() => document.activeElement.blur());
    await page.mouse.wheel(0, -100);
    await page.waitForTimeout(100);
    assert.equal(await valueOf(knob), 70);

    // A typed bad value is dropped by the knob.
    await knob.focus();
    await page.keyboard.press('Enter');
    const editor = page.getByRole('textbox', { name: 'Cutoff value' });
    await editor.fill('abc');
    await editor.press('Enter');
    await editor.waitFor({ state: 'detached' });
    assert.equal(await valueOf(knob), 70);

    // Mouse drags: the bipolar knob's flat centre, the fader's overshoot.
    const pan = page.getByTestId('kit-knob-bipolar').getByRole('slider', { name: 'Pan' });
    const p = await centre(pan);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x, p.y - 4, { steps: 4 });
    assert.equal(await valueOf(pan), 0);
    await page.mouse.move(p.x, p.y - 10, { steps: 6 });
    await page.mouse.up();
    assert.equal(await valueOf(pan), 2);

    const fader = page.getByTestId('kit-fader').getByRole('slider', { name: 'Level' });
    const f = await centre(fader);
    await page.mouse.move(f.x, f.y);
    await page.mouse.down();
    await page.mouse.move(f.x, f.y - 152, { steps: 10 });
    assert.equal(await valueOf(fader), 100);
    await page.mouse.move(f.x, f.y - 102, { steps: 5 });
    assert.equal(await valueOf(fader), 100);
    await page.mouse.up();

    // The slider: step keys, and a bad typed value keeps its label open.
    const slider = page.getByTestId('kit-slider').getByRole('slider', { name: 'Mix' });
    await slider.focus();
    await page.keyboard.press('ArrowUp');
    assert.equal(await valueOf(slider), 0.5);
    await page.keyboard.press('ArrowDown');
    assert.equal(await valueOf(slider), 0.25);
    await page.getByRole('button', { name: 'Edit Mix value' }).click();
    const mix = page.getByRole('textbox', { name: 'Mix value' });
    await mix.fill('abc');
    await mix.press('Enter');
    assert.equal(await page.getByTestId('kit-slider').getByRole('alert').textContent(), 'Not a valid value');
    assert.equal(await mix.getAttribute('aria-invalid'), 'true');
    await mix.fill('0.8');
    await mix.press('Enter');
    await mix.waitFor({ state: 'detached' });
    assert.equal(await valueOf(slider), 0.8);

    // The spin button: keys, then a slow drag upwards of three steps.
    const spin = page.getByTestId('kit-spin').getByRole('spinbutton', { name: 'Steps' });
    await spin.focus();
    await page.keyboard.press('ArrowUp');
    await page.waitForFunction(() => document.querySelector('[data-testid="kit-spin"] [role="spinbutton"]').getAttribute('aria-valuenow') === '17');
    const s = await centre(spin);
    await page.mouse.move(s.x, s.y);
    await page.mouse.down();
    for (let i = 1; i <= 44; i++) {
      await page.mouse.move(s.x, s.y - i);
      await page.waitForTimeout(8);
    }
    await page.mouse.up();
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="kit-spin"] [role="spinbutton"]').getAttribute('aria-valuenow')) >= 19);

    // The switch.
    const sw = page.getByTestId('kit-switch').getByRole('switch', { name: 'Loop' });
    await sw.click();
    assert.equal(await sw.getAttribute('aria-checked'), 'true');

    // The choice: radios in 300 px, the segmented control once it fits, focus kept on the chosen option.
    const choice = page.getByTestId('kit-choice');
    const layout = () => choice.locator('[data-layout]').getAttribute('data-layout');
    assert.equal(await layout(), 'vertical');
    await choice.getByRole('radio', { name: 'Granular texture resynthesis' }).check();
    await choice.getByRole('radio', { name: 'Granular texture resynthesis' }).focus();
    await choice.evaluate((el) => { el.style.width = '1400px'; });
    await page.waitForFunction(() => document.querySelector('[data-testid="kit-choice"] [data-layout]').getAttribute('data-layout') === 'segmented');
    const focused = await page.evaluate(() => {
      const a = document.activeElement;
      return { inside: !!a?.closest('.fnw-AdaptiveChoice-main'), value: a?.getAttribute('value') ?? null };
    });
    assert.deepEqual(focused, { inside: true, value: 'Granular texture resynthesis' });

    // Pads through real mouse presses.
    const pads = page.getByTestId('kit-pads');
    await pads.getByRole('button', { name: '1', exact: true }).click();
    await pads.getByRole('button', { name: '4', exact: true }).click();
    await pads.getByRole('button', { name: '2', exact: true }).click({ button: 'right' });
    await pads.getByRole('button', { name: '3', exact: true }).focus();
    await page.keyboard.press('Enter');
    const log = await page.getByTestId('kit-pads-log').textContent();
    assert.deepEqual(log.split('\n'), ['down 1 mouse', 'up 1', 'empty 4', 'long 2', 'down 3 keyboard', 'up 3']);
  } finally {
    await app.close();
  }
});

test('sheet and nested layer close one per Escape, in order, with focus returned', T, async () => {
  const app = await launchApp();
  try {
    const page = await openGallery(app);
    const gallery = page.getByTestId('kit-sheet');
    await gallery.getByRole('button', { name: 'Open Sheet' }).click();
    const sheet = page.getByRole('dialog', { name: 'Gallery Sheet' });
    await sheet.waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-fnw-modal-open')), true);
    const note = sheet.getByRole('textbox', { name: 'Sheet Note' });
    await note.click();
    await note.fill('kick');
    await page.waitForFunction(() => document.querySelector('.fnw-Sheet[data-modal]').getAttribute('data-detent') === 'full');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('.fnw-Sheet[data-modal]').getAttribute('data-open') === 'false');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Open Sheet');
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-fnw-modal-open')), false);

    await gallery.getByRole('button', { name: 'Open Layer' }).click();
    const layer = page.getByRole('dialog', { name: 'Gallery Layer' });
    await layer.waitFor();
    assert.equal(await layer.getAttribute('data-fnw-back-layer'), '');
    await layer.getByRole('button', { name: 'Open Nested Sheet' }).click();
    const nested = page.getByRole('dialog', { name: 'Nested Sheet' });
    await nested.waitFor();
    const z = await page.evaluate(() => {
      const dialogs = [...document.querySelectorAll('.fnw-Sheet[data-modal]')].filter((d) => d.getAttribute('data-open') === 'true');
      const d = dialogs.at(-1);
      return [getComputedStyle(d.previousElementSibling).zIndex, getComputedStyle(d).zIndex];
    });
    assert.deepEqual(z, ['292', '293']);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => [...document.querySelectorAll('.fnw-Sheet[data-modal]')].every((d) => d.getAttribute('data-open') === 'false'));
    assert.equal(await layer.isVisible(), true);
    await page.keyboard.press('Escape');
    await layer.waitFor({ state: 'hidden' });
  } finally {
    await app.close();
  }
});
