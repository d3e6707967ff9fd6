// The PO-32 Library page over loopback in headless Chromium: the House Kit on a fresh
// profile, Load in Studio, Delete into the Recycle Bin with Undo checked against the bin and
// the page's database, a transfer WAV rendered by the synthesiser added from the page's file
// chooser, an item's transfer WAV and Microtonic presets exported into Downloads and its send
// handed to Transfer & Import, and the narrow window's cards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeFromPage, launchApp, openFirstScreen, shareBrowserInFile } from './harness.mjs';
import { downloadsOf, heardCount, heardSince, installAudioProbe, invokePo32, readWav, waitForFile } from './audioProbe.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';
import { writeMicWav } from '../support/transferAudio.mjs';

shareBrowserInFile();

const T = { timeout: 240000 };
const RATE = 44100;
const { houseKitSounds } = await importUiModule('po32/kit/houseKit.ts');

async function recycleList(page) {
  const r = await invokeFromPage(page, 'plugin:fenwright-library|recycle_list', {});
  assert.equal(r.status, 200, r.body);
  return JSON.parse(r.body);
}

function dbRecord(page, id) {
  return page.evaluate((key) => new Promise((resolve, reject) => {
    const req = indexedDB.open('kestrine');
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      const r = db.transaction('library', 'readonly').objectStore('library').get(key);
      r.onsuccess = () => { db.close(); resolve(r.result ?? null); };
      r.onerror = () => reject(r.error);
    };
  }), id);
}

async function waitFor(check, what, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const rowNamed = (page, name) => page.getByTestId('library-item').filter({ has: page.getByTestId('library-item-name').getByText(name, { exact: true }) });
/** Runs an item's action from its menu once any earlier menu has gone. */
async function itemAction(page, name, action) {
  await page.waitForFunction(() => !document.querySelector('[role="menuitem"]'));
  await page.getByRole('button', { name: `Actions for ${name}` }).click();
  await page.getByRole('menuitem', { name: action, exact: true }).click();
}

const notice = (page, text) => page.locator('.mantine-Notification-root').filter({ hasText: text });

async function openLibrary(app) {
  await app.page.goto(new URL('/library', app.server.url).href);
  await app.page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
  await app.page.getByTestId('library-page').waitFor();
}

test('Library page: House Kit, Load in Studio, exports and Send, Delete with Undo, Add PO-32 WAV', T, async (t) => {
  const app = await launchApp();
  try {
    await installAudioProbe(app.context);
    await openFirstScreen(app);
    const page = app.page;
    await page.setViewportSize({ width: 1400, height: 1000 });
    await openLibrary(app);

    await t.test('a fresh profile lists the House Kit', async () => {
      await rowNamed(page, 'House Kit').waitFor({ timeout: 15000 });
      assert.deepEqual(await page.getByTestId('library-item-name').allTextContents(), ['House Kit']);
      assert.equal(await rowNamed(page, 'House Kit').getByText('Kit', { exact: true }).count(), 1);
      assert.equal(await page.getByTestId('library-count').textContent(), '1 item');
      assert.equal(await page.getByTestId('library-pager').textContent(), '1–1 of 1');
    });

    await t.test('searching for a tag finds the item; no match offers Clear Search', async () => {
      const search = page.getByRole('textbox', { name: 'Search by name or tag' });
      await search.fill('demo');
      await rowNamed(page, 'House Kit').waitFor();
      await search.fill('zzz');
      await page.getByText('No items match “zzz”.').waitFor();
      await page.getByTestId('library-empty').getByRole('button', { name: 'Clear Search' }).click();
      await rowNamed(page, 'House Kit').waitFor();
    });

    await t.test('Load in Studio opens the Studio with the notice', async () => {
      // The notice closes after 4 s: it is awaited from before the click, as a slow Studio load
      // could outlast it.
      const loaded = notice(page, 'Loaded kit “House Kit” into the Studio.').waitFor();
      await rowNamed(page, 'House Kit').getByRole('button', { name: 'Load in Studio' }).click();
      await page.getByTestId('studio').waitFor();
      assert.match(new URL(page.url()).pathname, /\/studio$/);
      await loaded;
      await openLibrary(app);
      await rowNamed(page, 'House Kit').waitFor();
    });

    await t.test('a kit audition plays the 16 sounds at least 330 ms apart; pressing again stops it', async () => {
      const row = rowNamed(page, 'House Kit');
      const from = await heardCount(page);
      await row.getByRole('button', { name: 'Audition kit (all 16 sounds)' }).click();
      await row.getByRole('button', { name: 'Stop Audition' }).waitFor();
      await row.getByRole('button', { name: 'Audition kit (all 16 sounds)' }).waitFor({ timeout: 30000 });
      const hits = await heardSince(page, from);
      assert.equal(hits.length, 16);
      for (let i = 1; i < hits.length; i++) {
        assert.ok(hits[i].wall - hits[i - 1].wall >= 329, `hit ${i + 1} came ${hits[i].wall - hits[i - 1].wall} ms after the one before`);
      }
      assert.ok(hits.every((h) => h.toOutput && h.length <= Math.round(RATE * 0.33)), 'each hit is cut to 330 ms and reaches the output');

      const again = await heardCount(page);
      await row.getByRole('button', { name: 'Audition kit (all 16 sounds)' }).click();
      await page.waitForFunction((n) => window.__kestrineAudio.log.length >= n + 3, again);
      await row.getByRole('button', { name: 'Stop Audition' }).click();
      const stoppedAt = await heardCount(page);
      await new Promise((r) => setTimeout(r, 1200));
      assert.equal(await heardCount(page), stoppedAt, 'no hit follows the stop');
      await row.getByRole('button', { name: 'Audition kit (all 16 sounds)' }).waitFor();
    });

    await t.test('Export Transfer WAV, Export for Microtonic and Send hand the kit on', async () => {
      const downloads = downloadsOf(app.profile);
      await itemAction(page, 'House Kit', 'Export Transfer WAV');
      await notice(page, 'Saved po32-kit-house-kit.wav to').waitFor({ timeout: 30000 });
      const wav = readWav(await waitForFile(downloads, 'po32-kit-house-kit.wav'));
      assert.deepEqual([wav.channels, wav.sampleRate, wav.bits], [1, RATE, 16]);
      const decoded = await invokeFromPage(page, 'po32_decode_transfer', { samples: Array.from(wav.samples), sampleRate: RATE });
      assert.equal(decoded.status, 200, decoded.body);
      assert.equal(new Set(JSON.parse(decoded.body).patches.map((p) => p.instrument)).size, 16);

      await itemAction(page, 'House Kit', 'Export for Microtonic…');
      const dialog = page.getByRole('dialog', { name: 'Export for Microtonic' });
      await dialog.getByText('House Kit 1-8.mtpreset', { exact: true }).waitFor();
      assert.equal(await dialog.getByText('Only the sounds are exported', { exact: false }).count(), 0, 'a kit has no patterns to leave out');
      await dialog.getByRole('button', { name: 'Export', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      const preset = readFileSync(await waitForFile(downloads, 'House Kit 1-8.mtpreset'), 'utf8');
      assert.ok(preset.startsWith('MicrotonicPresetV3: {'));
      assert.match(preset, /Name: "Kick"/);
      await waitForFile(downloads, 'House Kit 9-16.mtpreset');

      await itemAction(page, 'House Kit', 'Send to PO-32');
      await page.getByTestId('send-item').getByText('From the Library: House Kit (kit)').waitFor({ timeout: 15000 });
      assert.equal(new URL(page.url()).pathname, '/transfer');
      await openLibrary(app);
      await rowNamed(page, 'House Kit').waitFor();
    });

    await t.test('a narrow window shows cards, the Save icon, "All Types" and "Search"', async () => {
      await page.setViewportSize({ width: 420, height: 900 });
      try {
        await page.getByRole('radio', { name: 'All Types' }).waitFor({ state: 'attached' });
        await page.getByRole('textbox', { name: 'Search', exact: true }).waitFor();
        const save = page.getByRole('button', { name: 'Save Current' }).first();
        assert.equal((await save.textContent()).trim(), '', 'an icon, named for assistive technology');
        assert.equal(await page.locator('table[data-testid="library-list"]').count(), 0);
        await rowNamed(page, 'House Kit').getByRole('button', { name: 'Load in Studio' }).waitFor();
      } finally {
        await page.setViewportSize({ width: 1400, height: 1000 });
      }
      await page.locator('table[data-testid="library-list"]').waitFor();
    });

    await t.test('Delete moves the record into the Recycle Bin; Undo puts it back', async () => {
      const before = await dbRecord(page, 'factory-house-kit');
      assert.equal(before?.name, 'House Kit');
      await itemAction(page, 'House Kit', 'Delete');
      const moved = notice(page, 'Moved “House Kit” to the Recycle Bin.');
      await moved.waitFor();
      await page.getByText('Nothing Saved Yet').waitFor();
      const entries = await recycleList(page);
      const entry = entries.find((e) => e.item?.origin?.recordId === 'factory-house-kit');
      assert.ok(entry, 'the bin lists the record');
      assert.equal(entry.name, 'House Kit');
      assert.equal(entry.kind, 'po32.kit');
      assert.deepEqual(entry.item.members.map((m) => m.path), ['record.json']);
      assert.equal(await dbRecord(page, 'factory-house-kit'), null);

      await moved.getByRole('button', { name: 'Undo' }).click();
      await rowNamed(page, 'House Kit').waitFor();
      const back = await waitFor(() => dbRecord(page, 'factory-house-kit'), 'the record back in IndexedDB');
      assert.equal(back.name, 'House Kit');
      assert.deepEqual(back.data.instruments.map((s) => s.left), houseKitSounds().map((s) => s.left));
      const after = await recycleList(page);
      assert.equal(after.some((e) => e.id === entry.id), false, 'the entry left the bin');
    });

    await t.test('a transfer WAV is added as a kit from the file chooser', async () => {
      const instruments = houseKitSounds().slice(0, 4).map((s) => ({ instrument: s.instrument, left: s.left, right: s.right }));
      const { pcm } = await invokePo32(page, 'po32_render_kit', { instruments, sampleRate: RATE });
      const wav = join(app.profile.dir, 'Four Sounds.wav');
      writeMicWav(wav, pcm, 1, 1);
      const chooser = page.waitForEvent('filechooser');
      await page.getByRole('button', { name: 'More Library actions' }).click();
      await page.getByRole('menuitem', { name: /Add PO-32 WAV to Library…/ }).click();
      await (await chooser).setFiles(wav);
      const message = page.getByTestId('library-message');
      await message.getByText('Added “Four Sounds” as a kit: 4 sounds recovered.').waitFor({ timeout: 30000 });
      await rowNamed(page, 'Four Sounds').waitFor();
      assert.equal(await page.getByTestId('library-count').textContent(), '2 items');

      // Undo from the message bins the new item.
      await message.getByRole('button', { name: 'Undo' }).click();
      await message.getByText('Moved “Four Sounds” to the Recycle Bin.').waitFor();
      assert.equal(await rowNamed(page, 'Four Sounds').count(), 0);
      assert.ok((await recycleList(page)).some((e) => e.name === 'Four Sounds'));
    });

    await t.test('Save Current, Duplicate, Rename and Edit Tags; two quick deletes undo separately', async () => {
      await page.getByRole('button', { name: 'Save Current' }).first().click();
      const name = page.getByRole('dialog', { name: 'Save Current' }).getByRole('textbox', { name: 'Name' });
      await name.fill('  Snare Hit ');
      await page.getByRole('button', { name: 'Save Sound' }).click();
      await notice(page, 'Saved sound “Snare Hit”.').waitFor();
      await rowNamed(page, 'Snare Hit').getByText('Sound', { exact: true }).waitFor();

      // The field takes focus as Edit Tags opens and the known tags open with it, below the
      // field and above Cancel and Save, which stay clickable.
      await itemAction(page, 'Snare Hit', 'Edit Tags');
      const tagsDialog = page.getByRole('dialog', { name: 'Edit Tags' });
      await tagsDialog.getByRole('option', { name: 'demo' }).waitFor();
      const list = await tagsDialog.getByRole('listbox').boundingBox();
      for (const label of ['Cancel', 'Save']) {
        const box = await tagsDialog.getByRole('button', { name: label, exact: true }).boundingBox();
        const overlaps = list.x < box.x + box.width && box.x < list.x + list.width && list.y < box.y + box.height && box.y < list.y + list.height;
        assert.ok(!overlaps, `the list ${JSON.stringify(list)} covers ${label} ${JSON.stringify(box)}`);
        const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('button')?.textContent ?? null, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
        assert.equal(hit, label);
      }
      await tagsDialog.getByRole('button', { name: 'Cancel', exact: true }).click();
      await tagsDialog.waitFor({ state: 'detached' });

      await itemAction(page, 'Snare Hit', 'Duplicate');
      await notice(page, 'Duplicated “Snare Hit” as “Snare Hit copy”.').waitFor();
      await itemAction(page, 'Snare Hit copy', 'Rename');
      await page.getByRole('dialog', { name: 'Rename' }).getByRole('textbox', { name: 'Name' }).fill('Rimshot');
      await page.getByRole('dialog', { name: 'Rename' }).getByRole('button', { name: 'Save' }).click();
      await rowNamed(page, 'Rimshot').waitFor();
      await itemAction(page, 'Rimshot', 'Edit Tags');
      const tags = page.getByRole('dialog', { name: 'Edit Tags' }).getByRole('combobox', { name: 'Tags' });
      await tags.fill('crisp');
      await tags.press('Enter');
      await tags.press('Tab');
      await page.getByRole('dialog', { name: 'Edit Tags' }).getByRole('button', { name: 'Save' }).click();
      await rowNamed(page, 'Rimshot').getByText('crisp').waitFor();

      const ids = {};
      for (const n of ['Snare Hit', 'Rimshot']) ids[n] = await rowNamed(page, n).getAttribute('data-item-id');
      for (const n of ['Snare Hit', 'Rimshot']) {
        await itemAction(page, n, 'Delete');
      }
      await notice(page, 'Moved “Snare Hit” to the Recycle Bin.').waitFor();
      await notice(page, 'Moved “Rimshot” to the Recycle Bin.').waitFor();
      await notice(page, 'Moved “Snare Hit” to the Recycle Bin.').hover();
      await waitFor(async () => (await dbRecord(page, ids.Rimshot)) === null && (await dbRecord(page, ids['Snare Hit'])) === null, 'both deleted');
      await notice(page, 'Moved “Rimshot” to the Recycle Bin.').getByRole('button', { name: 'Undo' }).click();
      // A hovered notice keeps its Undo: a busy machine's waits here must not run out the
      // other notice's time.
      await notice(page, 'Moved “Snare Hit” to the Recycle Bin.').hover();
      const back = await waitFor(() => dbRecord(page, ids.Rimshot), 'Rimshot back');
      assert.deepEqual(back.tags, ['crisp']);
      assert.equal(await dbRecord(page, ids['Snare Hit']), null, 'the other delete stays');
      // The used notice leaves and the stack slides up: the next Undo is clicked once it has
      // settled, or a busy machine's click lands where the button was.
      await notice(page, 'Moved “Rimshot” to the Recycle Bin.').waitFor({ state: 'detached' });
      await notice(page, 'Moved “Snare Hit” to the Recycle Bin.').getByRole('button', { name: 'Undo' }).click();
      await waitFor(() => dbRecord(page, ids['Snare Hit']), 'Snare Hit back');
      await rowNamed(page, 'Snare Hit').waitFor();

      // The Filters sheet: a known tag narrows the list, and its count shows on the button.
      await page.getByRole('button', { name: 'Filters', exact: true }).click();
      await page.getByRole('dialog', { name: 'Filters' }).getByPlaceholder('Any tag').click();
      await page.getByRole('option', { name: 'crisp' }).click();
      await page.getByRole('button', { name: 'Filters (1)' }).waitFor();
      await waitFor(async () => (await page.getByTestId('library-item-name').allTextContents()).join() === 'Rimshot', 'only the tagged item');
      await page.getByRole('dialog', { name: 'Filters' }).getByPlaceholder('Any tag').press('Tab');
      await page.getByRole('dialog', { name: 'Filters' }).getByRole('button', { name: 'Clear Filters' }).click();
      await waitFor(async () => (await page.getByTestId('library-item-name').count()) === 3, 'every item again');
      await page.keyboard.press('Escape');
    });

    await t.test('a WAV without a transfer shows the failure and adds nothing', async () => {
      const wav = join(app.profile.dir, 'quiet.wav');
      writeMicWav(wav, new Float32Array(RATE), 1, 1);
      await page.getByTestId('library-wav-input').setInputFiles(wav);
      await page.getByTestId('library-message').getByText("I couldn't find a PO-32 transfer in that file.", { exact: false }).waitFor({ timeout: 30000 });
      assert.deepEqual((await page.getByTestId('library-item-name').allTextContents()).sort(), ['House Kit', 'Rimshot', 'Snare Hit']);
    });
  } catch (e) {
    e.message += `\n--- page console ---\n${app.consoleLines.slice(-30).join('\n')}`;
    throw e;
  } finally {
    await app.close();
  }
});

test('records kept by an older build: the list is built from them once and edits keep their data', T, async () => {
  const app = await launchApp();
  try {
    const page = app.page;
    // A page of the app's origin that opens nothing, to lay down the database as the older build left it.
    await page.route('**/older-build', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>-</title>' }));
    await page.goto(new URL('/older-build', app.origin).href);
    const records = [
      { id: 'old-a', name: 'Dusty Kit', type: 'kit', tags: ['Old'], favorite: true, createdAt: 1000, modifiedAt: 3000, data: { instruments: [], names: ['Kick'] } },
      { id: 'old-b', name: 'Clap Hit', type: 'voice', tags: [], favorite: false, createdAt: 1000, modifiedAt: 2000, data: { left: { level: 1 }, right: { level: 2 }, morph: 0 } },
      { id: 'old-c', name: 'Gone Before', type: 'kit', tags: [], favorite: false, createdAt: 1000, modifiedAt: 1000, data: {}, deletedAt: null },
    ];
    await page.evaluate((list) => new Promise((resolve, reject) => {
      const req = indexedDB.open('kestrine', 1);
      req.onupgradeneeded = () => {
        for (const name of ['library', 'library-meta', 'session', 'po33-backups', 'po33-backup-data', 'po33-kit', 'po33-pending-takes']) {
          req.result.createObjectStore(name);
        }
        const tx = req.transaction;
        for (const r of list) tx.objectStore('library').put(r, r.id);
        tx.objectStore('library-meta').put('done', 'houseKit');
      };
      req.onsuccess = () => { req.result.close(); resolve(); };
      req.onerror = () => reject(req.error);
    }), records);

    await openFirstScreen(app);
    await openLibrary(app);
    await page.getByTestId('library-item').first().waitFor();
    const names = await page.getByTestId('library-item-name').allTextContents();
    assert.deepEqual(names, ['Dusty Kit', 'Clap Hit', 'Gone Before']);
    const index = await page.evaluate(() => new Promise((resolve, reject) => {
      const req = indexedDB.open('kestrine');
      req.onsuccess = () => {
        const r = req.result.transaction('library-index', 'readonly').objectStore('library-index').getAll();
        r.onsuccess = () => { req.result.close(); resolve(r.result); };
        r.onerror = () => reject(r.error);
      };
      req.onerror = () => reject(req.error);
    }));
    assert.deepEqual(index.map((e) => e.id).sort(), ['old-a', 'old-b', 'old-c']);
    assert.ok(index.every((e) => !('data' in e)), 'the list store holds no data');

    await itemAction(page, 'Clap Hit', 'Rename');
    await page.getByRole('dialog', { name: 'Rename' }).getByRole('textbox', { name: 'Name' }).fill('Big Clap');
    await page.getByRole('dialog', { name: 'Rename' }).getByRole('button', { name: 'Save' }).click();
    await rowNamed(page, 'Big Clap').waitFor().catch(async (e) => {
      // A rename that never shows could have stopped in the field, the dialog, the record or the list: say which.
      const dialog = page.getByRole('dialog', { name: 'Rename' });
      const field = (await dialog.count()) ? `still open, its field holding ${JSON.stringify(await dialog.getByRole('textbox').inputValue())}` : 'closed';
      const shown = (locator) => locator.allTextContents().then((t) => JSON.stringify(t));
      throw new Error(`the list never showed "Big Clap": the record's name is ${JSON.stringify((await dbRecord(page, 'old-b'))?.name)}, `
        + `the list shows ${await shown(page.getByTestId('library-item-name'))}, the Rename dialog is ${field}, `
        + `alerts ${await shown(page.getByRole('alert'))}, notices ${await shown(page.locator('.mantine-Notification-root'))}; ${e.message}`
        + `\n--- page console ---\n${app.consoleLines.slice(-20).join('\n')}`);
    });
    const renamed = await dbRecord(page, 'old-b');
    assert.equal(renamed.name, 'Big Clap');
    assert.deepEqual(renamed.data, records[1].data);

    const loaded = notice(page, 'Loaded kit “Dusty Kit” into the Studio.').waitFor();
    await rowNamed(page, 'Dusty Kit').getByRole('button', { name: 'Load in Studio' }).click();
    await page.waitForURL(/\/studio$/);
    await loaded;
  } finally {
    await app.close();
  }
});
