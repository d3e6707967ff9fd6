// The Studio's tools in headless Chromium over loopback: faceplate key combinations held with
// several pointers, the undo notice and its keys, renaming, Duplicate, Copy To, the pattern
// strip and sheet, dragging the chain, saving to the Library, the More sheet and full screen,
// the first-use hint, and the Settings page's Demo Kit card on the real Studio and Library.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, openFirstScreen, settledBox, shareBrowserInFile } from './harness.mjs';

shareBrowserInFile();

const T = { timeout: 240000 };
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const today = () => {
  const d = new Date();
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
};

const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const key = (page, name) => page.locator(`.po32-Key[data-key="${name}"]`);
const pad = (page, n) => button(page, `Pad ${n}`);
const chainShown = (page) => page.getByRole('list', { name: 'Chain' }).getByRole('button').allTextContents();
const stripPattern = (page, n) => page.getByTestId('pattern-strip').getByRole('button', { name: new RegExp(`^Pattern ${String(n).padStart(2, '0')}( · .*)?$`) });
const notice = (page, text) => page.locator('.mantine-Notification-root').filter({ hasText: text });

// Each finger is its own pointer, so keys and pads can be held together.
const down = (loc, id) => loc.dispatchEvent('pointerdown', { pointerId: id, pointerType: 'touch', isPrimary: id === 1, button: 0, bubbles: true });
const up = (loc, id) => loc.dispatchEvent('pointerup', { pointerId: id, pointerType: 'touch', isPrimary: id === 1, button: 0, bubbles: true });
const tapWith = async (loc, id) => {
  await down(loc, id);
  await up(loc, id);
};
// Several fingers' events in one go, inside the page: what must happen within a hold time
// cannot then be stretched by a busy machine's round trips.
const fingers = (page, steps) => page.evaluate((list) => {
  for (const [selector, type, id] of list) {
    document.querySelector(selector).dispatchEvent(new PointerEvent(type, { pointerId: id, pointerType: 'touch', isPrimary: id === 1, button: 0, bubbles: true }));
  }
}, steps);

async function goTo(page, path) {
  await page.evaluate((p) => {
    history.pushState(null, '', p);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, path);
}

async function openStudio(app, width = 1400, height = 1000) {
  const page = await openFirstScreen(app);
  await page.setViewportSize({ width, height });
  await page.getByTestId('studio').waitFor();
  return page;
}

test('Studio faceplate: held keys and pads, chain taps, the undo notice and its keys, LCD drag', T, async (t) => {
  const app = await launchApp();
  try {
    const page = await openStudio(app);

    await t.test('the first-use hint goes when a pad is pressed and stays gone', async () => {
      await page.getByText('Tap a pad to hear it', { exact: true }).waitFor();
      await pad(page, 1).click();
      await page.getByTestId('studio-first-hint').waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => localStorage.getItem('po32-first-sound-hint-done')), 'true');
    });

    await t.test('acc then pattern too quickly only switches to patterns mode', async () => {
      const acc = '.po32-Key[data-key="acc"]';
      const pattern = '.po32-Key[data-key="pattern"]';
      await fingers(page, [[acc, 'pointerdown', 11], [pattern, 'pointerdown', 12], [pattern, 'pointerup', 12], [acc, 'pointerup', 11]]);
      assert.equal(await key(page, 'pattern').getAttribute('aria-pressed'), 'true');
      assert.equal(await page.getByText('Pattern 01 is empty').count(), 0);
    });

    await t.test('acc held 120 ms, then pattern: clears the pattern with an undo', async () => {
      await down(key(page, 'acc'), 11);
      await page.waitForTimeout(200);
      await tapWith(key(page, 'pattern'), 12);
      await up(key(page, 'acc'), 11);
      await page.getByText('Pattern 01 is empty').waitFor();
      await notice(page, 'Cleared Pattern 1.').waitFor();
    });

    await t.test('pattern held and pads 1, 2, 2, 3 make the chain; the old chain can come back from the menu', async () => {
      const before = await chainShown(page);
      assert.ok(before.length > 0);
      await down(key(page, 'pattern'), 21);
      for (const n of [1, 2, 2, 3]) await tapWith(pad(page, n), 30 + n);
      await up(key(page, 'pattern'), 21);
      assert.deepEqual(await chainShown(page), ['01', '02', '02', '03']);
      const undo = notice(page, 'Started a new chain.');
      await undo.waitFor();
      // Two undoable changes: the newest shows, the other is one more in its menu.
      await button(undo, '1 more Undo').click();
      const menu = page.getByRole('menu');
      await menu.getByText('Undo a Change').waitFor();
      assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['Started a new chain.', 'Cleared Pattern 1.']);
      await menu.getByRole('menuitem', { name: 'Cleared Pattern 1.' }).click();
      await page.getByText('Pattern 01 is empty').waitFor({ state: 'detached' });
      await button(notice(page, 'Started a new chain.'), 'Undo').click();
      assert.deepEqual(await chainShown(page), before);
    });

    await t.test('a 17th tap says the chain is full', async () => {
      await down(key(page, 'pattern'), 21);
      for (let i = 0; i < 17; i++) await tapWith(pad(page, (i % 16) + 1), 40);
      await up(key(page, 'pattern'), 21);
      await notice(page, 'The chain holds 16 patterns.').waitFor();
      assert.equal((await chainShown(page)).length, 16);
    });

    await t.test('an undo the state has moved past is refused in red', async () => {
      await button(page, 'Clear Chain').click();
      const undo = notice(page, 'Cleared the chain.');
      await undo.waitFor();
      // The change and the undo are pressed from inside the page, back to back: two driver
      // clicks can take longer than the notice's 5 s on a busy machine.
      const add = await button(page, '+ Pattern 01').elementHandle();
      const undoButton = await button(undo, 'Undo').elementHandle();
      const chain = await page.getByRole('group', { name: 'Pattern chain' }).elementHandle();
      await page.evaluate(async ([a, u, group]) => {
        a.click();
        while (!group.querySelector('ol button')) await new Promise((r) => requestAnimationFrame(r));
        u.click();
      }, [add, undoButton, chain]);
      await notice(page, 'Not undone: the chain changed.').waitFor();
      assert.deepEqual(await chainShown(page), ['01']);
    });

    await t.test('the undo notice waits while a dialog is open, then closes by itself', async () => {
      await button(page, '+ Pattern 01').click();
      await button(page, 'Clear Chain').click();
      const undo = notice(page, 'Cleared the chain.');
      await undo.waitFor();
      await button(page, 'Duplicate').click();
      const dialog = page.getByRole('dialog', { name: 'Duplicate Pattern 1' });
      await dialog.waitFor();
      await page.waitForTimeout(6000);
      assert.equal(await undo.count(), 1, 'the countdown waits for the dialog');
      await button(dialog, 'Cancel').click().catch(() => page.keyboard.press('Escape'));
      await dialog.waitFor({ state: 'detached' });
      await undo.waitFor({ state: 'detached', timeout: 8000 });
    });

    await t.test('pattern + write + pad copies the current pattern there', async () => {
      await button(page, 'sound').click();
      await down(key(page, 'pattern'), 51);
      await down(key(page, 'write'), 52);
      await page.waitForTimeout(200);
      await tapWith(pad(page, 12), 53);
      await up(key(page, 'write'), 52);
      await up(key(page, 'pattern'), 51);
      await notice(page, 'Copied to Pattern 12.').waitFor();
      await goToPattern(page, 12);
      assert.equal(await page.getByText('Pattern 12 is empty').count(), 0);
      await goToPattern(page, 1);
    });

    await t.test('mod+Z and mod+Shift+Z undo and redo, but not while typing', async () => {
      const tempo = page.getByRole('slider', { name: 'Tempo', exact: true });
      const start = await tempo.getAttribute('aria-valuetext');
      await key(page, 'bpm').click();
      const cycled = await tempo.getAttribute('aria-valuetext');
      assert.notEqual(cycled, start);
      await page.locator('body').click({ position: { x: 2, y: 2 } });
      await page.keyboard.press('Control+z');
      assert.equal(await tempo.getAttribute('aria-valuetext'), start);
      await page.keyboard.press('Control+Shift+z');
      assert.equal(await tempo.getAttribute('aria-valuetext'), cycled);
      await page.getByRole('button', { name: /^(Rename Sound 01|Sound 01, Add a Name)$/ }).click();
      const field = page.getByRole('textbox', { name: 'Name for Sound 01' });
      await field.press('Control+z');
      assert.equal(await tempo.getAttribute('aria-valuetext'), cycled, 'the field keeps its own undo');
      await field.press('Escape');
    });

    await t.test('dragging on the LCD tempo changes it', async () => {
      const tempo = page.getByRole('slider', { name: 'Tempo', exact: true });
      const start = Number((await tempo.getAttribute('aria-valuetext')).split(' ')[0]);
      const field = page.locator('[data-lcd-field="tempo"]');
      const box = await field.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 20, box.y + box.height / 2 - 20, { steps: 5 });
      await page.mouse.up();
      assert.equal(await tempo.getAttribute('aria-valuetext'), `${Math.min(240, start + 10)} BPM`);
    });

    await t.test('write held, then sound: the Transfer page opens at its backup section', async () => {
      await down(key(page, 'write'), 61);
      await page.waitForTimeout(200);
      await tapWith(key(page, 'sound'), 62);
      // The Studio may already have gone for the Transfer page: lift the finger only if
      // its key is still there, in one step with looking for it.
      await page.evaluate(() => document.querySelector('.po32-Key[data-key="write"]')?.dispatchEvent(
        new PointerEvent('pointerup', { pointerId: 61, pointerType: 'touch', isPrimary: false, button: 0, bubbles: true })));
      await page.waitForURL((u) => u.pathname === '/transfer');
      await page.waitForFunction(() => {
        const r = document.getElementById('transfer-backup')?.getBoundingClientRect();
        return r && r.top >= -2 && r.top < window.innerHeight / 3;
      }, null, { timeout: 5000 });
    });
  } finally {
    await app.close();
  }
});

async function goToPattern(page, n) {
  await stripPattern(page, n).click();
  const sheet = page.getByTestId('pattern-sheet');
  await button(sheet, 'Edit Pattern').click();
  await sheet.waitFor({ state: 'detached' });
}

test('Studio patterns: rename, Duplicate, Copy To, the strip and its sheet, chain drag, Save to Library', T, async (t) => {
  const app = await launchApp();
  try {
    const page = await openStudio(app);

    await t.test('a sound is renamed within 16 characters', async () => {
      await page.getByRole('button', { name: 'Rename Sound 01' }).click();
      const field = page.getByRole('textbox', { name: 'Name for Sound 01' });
      await field.fill('Big Kick');
      await page.getByText('8 of 16 characters').waitFor();
      await field.fill('A name far too long for it');
      assert.equal((await field.inputValue()).length, 16);
      await field.fill('  Big Kick  ');
      await button(page, 'Done').click();
      assert.equal(await page.getByTestId('sequencer-sound').textContent(), 'sound 01 · Big Kick · lane 1');
    });

    await t.test('Duplicate asks when the next pattern has steps, and copies to the first empty one', async () => {
      await button(page, 'Duplicate').click();
      const dialog = page.getByRole('dialog', { name: 'Duplicate Pattern 1' });
      await dialog.getByText('Pattern 2 already has steps.').waitFor();
      // The House Kit fills patterns 1 to 9.
      await dialog.getByText('Pattern 10 is empty.').waitFor();
      await button(dialog, 'Copy to Pattern 10').click();
      assert.equal(await page.getByTestId('sequencer-pattern').textContent(), 'ptn 10');
      assert.equal(await page.getByText('Pattern 10 is empty').count(), 0);
      // Pattern 11 is empty, so a second Duplicate goes straight there.
      await button(page, 'Duplicate').click();
      assert.equal(await page.getByTestId('sequencer-pattern').textContent(), 'ptn 11');
    });

    await t.test('Copy To lists the patterns with dots and copies with an undo', async () => {
      await button(page, 'Copy To').click();
      const menu = page.getByRole('menu');
      await menu.getByText('• Has steps. A copy replaces them and can be undone.').waitFor();
      await menu.getByRole('menuitem', { name: 'Pattern 2 •' }).waitFor();
      await menu.getByRole('menuitem', { name: 'Pattern 12', exact: true }).click();
      await notice(page, 'Copied to Pattern 12.').waitFor();
    });

    await t.test('the strip opens a pattern sheet; Add to Chain announces the count', async () => {
      const count = (await chainShown(page)).length;
      await stripPattern(page, 12).click();
      const sheet = page.getByTestId('pattern-sheet');
      await sheet.getByText('Lane 1 · sounds 1, 5, 9, 13').waitFor();
      assert.match(await sheet.getByTestId('pattern-sheet-line').textContent(), /^\d+ of 16 steps used · \d+ sounds$/);
      await sheet.getByText('Waits under a later sound').waitFor();
      await button(sheet, 'Add to Chain').click();
      await sheet.waitFor({ state: 'detached' });
      assert.equal(await page.getByTestId('studio-announce').textContent(), `Added Pattern 12. ${count + 1} in the chain.`);
      assert.equal((await chainShown(page)).at(-1), '12');
      await stripPattern(page, 16).click();
      await sheet.getByText('Pattern 16 has no steps yet. Edit Pattern to add some, or add it to the chain as a rest.').waitFor();
      assert.equal(await button(sheet, 'Duplicate').count(), 0);
      await button(sheet, 'Edit Pattern').click();
      assert.equal(await page.getByTestId('sequencer-pattern').textContent(), 'ptn 16');
    });

    await t.test('a chain entry dragged to another place moves there', async () => {
      const before = await chainShown(page);
      const entries = page.getByRole('list', { name: 'Chain' }).getByRole('button');
      const first = await entries.nth(0).boundingBox();
      const third = await entries.nth(2).boundingBox();
      await page.mouse.move(first.x + first.width / 2, first.y + first.height / 2);
      await page.mouse.down();
      await page.mouse.move(third.x + third.width - 2, third.y + third.height / 2, { steps: 6 });
      await page.mouse.up();
      const expected = [...before];
      const [moved] = expected.splice(0, 1);
      expected.splice(2, 0, moved);
      assert.deepEqual(await chainShown(page), expected);
      assert.equal(await page.getByRole('menu').count(), 0, 'a drag does not open the entry menu');
    });

    await t.test('the Guide explains the Studio control under the pointer', async () => {
      await page.getByRole('button', { name: /^(Open|Show) Guide$/ }).first().click();
      const cases = [
        [button(page, 'Bounce'), 'Renders the pattern or the chain to a WAV file, the way the app plays it.'],
        [button(page, 'A/B Tools'), 'Edit end A or end B of the sound, copy one end over the other or swap them.'],
        [page.getByText('Accent (all sounds)', { exact: true }), 'An accented step plays louder, as the acc key does on the device.'],
      ];
      for (const [control, text] of cases) {
        await control.hover();
        await page.getByText(text, { exact: true }).waitFor({ timeout: 5000 });
      }
      await page.getByRole('button', { name: /^Hide Guide$/ }).first().click().catch(() => {});
    });

    await t.test('Save to Library keeps the kit under its dated name, found on the Library page', async () => {
      await button(page, 'Save to Library').click();
      await page.getByRole('menuitem', { name: 'Kit (all 16 sounds)' }).click();
      const name = `Kit ${today()}`;
      await notice(page, `Saved “${name}” to the Library.`).waitFor();
      await goTo(page, '/library');
      await page.getByText(name, { exact: true }).first().waitFor();
    });
  } finally {
    await app.close();
  }
});

test('Studio on a small screen: the More sheet, full screen and back, the hint opens the tour', T, async (t) => {
  const app = await launchApp();
  try {
    const page = await openStudio(app, 390, 844);

    await t.test('Export for Microtonic… opens the export dialog over the Studio', async () => {
      await button(page, 'More').click();
      await button(page.getByTestId('studio-more'), 'Export for Microtonic…').click();
      const dialog = page.getByRole('dialog', { name: 'Export for Microtonic' });
      await dialog.waitFor();
      assert.equal(new URL(page.url()).pathname, '/studio');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    });

    await t.test('More holds the values, Undo, Redo and the screen actions', async () => {
      await button(page, 'More').click();
      const sheet = page.getByTestId('studio-more');
      for (const name of ['Tempo', 'Swing', 'Velocity']) await sheet.getByRole('slider', { name, exact: true }).waitFor();
      for (const name of ['Undo', 'Redo', 'Make a Beat', 'Play Full Screen', 'Export for Microtonic…']) await button(sheet, name).waitFor();
      await button(sheet, 'Play Full Screen').click();
      await page.locator('[data-fullscreen]').waitFor();
    });

    await t.test('full screen shows the tools and the back action leaves it first', async () => {
      await button(page, 'Tools').click();
      await page.getByRole('complementary', { name: 'Tools' }).waitFor();
      await page.goBack();
      await page.locator('[data-fullscreen]').waitFor({ state: 'detached' });
      assert.equal(new URL(page.url()).pathname, '/studio');
    });

    await t.test('Show Me Around starts the guided tour', async () => {
      await button(page, 'Show Me Around').click();
      await page.getByText('Step 1 of', { exact: false }).waitFor();
      assert.equal(await page.getByTestId('studio-first-hint').count(), 0);
      await button(page, 'Close Tour').click();
      await page.getByText('Step 1 of', { exact: false }).waitFor({ state: 'detached' });
    });
    await t.test('a long press on a pad picks its sound and brings the sound tools into view', async () => {
      await page.getByTestId('studio').evaluate((el) => el.closest('[data-workspace]')?.scrollTo?.(0, 0));
      const box = await pad(page, 7).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.waitForTimeout(700);
      await page.mouse.up();
      assert.equal(await page.getByTestId('sequencer-sound').textContent(), 'sound 07 · Open Hat · lane 3');
      await page.waitForFunction(() => {
        const r = document.querySelector('[data-tour="sound"]').getBoundingClientRect();
        return r.top >= -1 && r.top < window.innerHeight / 2;
      }, null, { timeout: 5000 });
    });

  } finally {
    await app.close();
  }
});

test('Settings Demo Kit card: saves the Studio, restores the House Kit, undoes it', T, async (t) => {
  const app = await launchApp();
  try {
    const page = await openStudio(app);
    await button(page, 'Clear Chain').click();
    await page.getByText('No chain yet.', { exact: false }).waitFor();

    const restore = async () => {
      await goTo(page, '/settings?page=studio');
      const card = page.locator('[data-settings-part="demo-kit"]');
      await button(card, 'Restore').click();
      const dialog = page.getByRole('dialog', { name: 'Restore Demo Kit?' });
      await button(dialog, 'Save to Library First').click();
      const restored = page.locator('.mantine-Notification-root').filter({ hasText: /^Saved “Before Demo Kit .+” to the Library and restored the House Kit\./ }).last();
      await restored.waitFor();
      // Notices sit at the top while a dialog is open and move down once it has gone.
      await dialog.waitFor({ state: 'detached' });
      await settledBox(restored);
      return { restored, name: /“(.+)”/.exec(await restored.textContent())[1] };
    };

    await t.test('Save to Library First keeps a snapshot and restores the House Kit', async () => {
      const { name } = await restore();
      await goTo(page, '/studio');
      await page.getByTestId('studio').waitFor();
      assert.deepEqual(await chainShown(page), ['01', '01', '02', '01', '03', '03', '01', '04']);
      await goTo(page, '/library');
      await page.getByText(name, { exact: true }).first().waitFor();
    });

    await t.test('Undo brings the Studio back and leaves the snapshot in the Library', async () => {
      await goTo(page, '/studio');
      await button(page, 'Clear Chain').click();
      await page.getByText('No chain yet.', { exact: false }).waitFor();
      // The undo notice closes after 5 s, so it is pressed as soon as it shows.
      const { restored, name } = await restore();
      await button(restored, 'Undo').click();
      await goTo(page, '/studio');
      await page.getByText('No chain yet.', { exact: false }).waitFor();
      await goTo(page, '/library');
      await page.getByText(name, { exact: true }).first().waitFor();
    });
  } finally {
    await app.close();
  }
});
