// The window as a desktop sees it, read from the X server and the accessibility bus: the
// program's icon on the window, an export from a fresh home that has no Downloads folder
// yet, and the folder chooser as a modal child of the main window that opens at a real folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { seedStoreFile, startWindow, until } from './harness.mjs';
import { chooserState, pressButton, startA11yBus } from './a11y.mjs';

const x = (win, cmd, ...args) => execFileSync(cmd, args, { env: { ...process.env, DISPLAY: win.display }, maxBuffer: 64 << 20 }).toString();

/** The id of the mapped top-level window with this title, or null. */
function windowId(win, title) {
  const line = x(win, 'xwininfo', '-root', '-tree').split('\n').find((l) => l.trim().match(/^0x[0-9a-f]+ "(.*)":/)?.[1] === title);
  if (!line) return null;
  const id = line.trim().split(' ')[0];
  return /Map State: IsViewable/.test(x(win, 'xwininfo', '-id', id)) ? id : null;
}

const CHOOSER = 'Choose Export Folder';

/** The folder the open chooser shows (its path bar, read as a screen reader reads it), with what else it showed. */
async function chooserFolder(a11y, win) {
  let seen = null;
  try {
    await until(() => (seen = chooserState(a11y, win, CHOOSER))?.folder, 30000, 'the chooser\'s folder');
  } catch {
    // Named by the caller's assertion, with what the chooser showed instead (GTK's "Recent" has no folder).
  }
  return seen;
}

const shownExportFolder = (win) => win.exec(() => document.querySelector('[data-export-folder]')?.getAttribute('data-export-folder') ?? null);

/**
 * Opens the export folder's chooser from Settings once the card shows `current` (the folder
 * it has read; '' for Downloads), and answers the folder the chooser opened at.
 */
async function openChooser(a11y, win, current) {
  await until(async () => (await shownExportFolder(win)) === current, 30000, `the export folder card showing "${current}"`);
  await win.clickButton('Choose Folder', 30000);
  const id = await until(() => windowId(win, CHOOSER), 30000, 'the folder chooser');
  return { id, shown: await chooserFolder(a11y, win) };
}

async function closeChooser(a11y, win, button) {
  pressButton(a11y, win, CHOOSER, button);
  await until(() => !windowId(win, CHOOSER), 30000, 'the chooser to close');
}

test('the window on the desktop: its icon, an export from a fresh home, a chooser that belongs to it', { timeout: 240000 }, async (t) => {
  const a11y = await startA11yBus();
  t.after(() => a11y.close());
  let remembered;
  // No dialog stand-in: the program shows its real chooser. The export folder a user chose
  // before is remembered; the home has no Downloads folder yet.
  const win = await startWindow({
    env: { KESTRINE_TEST_DIALOG_QUEUE: '', ...a11y.env },
    setup: (w) => {
      remembered = join(w.profile.env.HOME, 'Chosen Exports');
      mkdirSync(remembered, { recursive: true });
      seedStoreFile(w.profile, 'export-folder.dat', { __schemaVersion: 1, exportFolder: remembered });
    },
  });
  t.after(() => win.close());
  const main = await until(() => windowId(win, 'Kestrine'), 30000, 'the main window');
  const home = win.profile.env.HOME;
  const downloads = join(home, 'Downloads');

  await t.test('the window carries the program icon at the sizes task bars use', () => {
    // xprop reads only the start of a long property unless told its length.
    const sizes = [...x(win, 'xprop', '-len', '100000000', '-id', main, '_NET_WM_ICON').matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
    assert.deepEqual(sizes, ['48x48', '128x128', '256x256']);
  });

  await t.test('"Choose Export Folder" is a modal child of the main window and opens at the remembered folder', async () => {
    await win.go('/settings?page=studio');
    const { id, shown } = await openChooser(a11y, win, remembered);
    const props = x(win, 'xprop', '-id', id, 'WM_TRANSIENT_FOR', '_NET_WM_STATE', '_NET_WM_WINDOW_TYPE');
    const parent = /WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)/.exec(props)?.[1];
    assert.equal(parent && Number(parent), Number(main), props);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_MODAL/);
    assert.equal(shown?.folder, remembered, JSON.stringify(shown));
    await closeChooser(a11y, win, 'Cancel');
    assert.equal(await shownExportFolder(win), remembered);
  });

  await t.test('with no folder chosen and no Downloads folder, the chooser opens at the home', async () => {
    await win.clickButton('Use Downloads');
    const { shown } = await openChooser(a11y, win, '');
    assert.equal(shown?.folder, home, JSON.stringify(shown));
    await closeChooser(a11y, win, 'Cancel');
  });

  await t.test('an export from a home without Downloads makes the folder, for the owner only', async () => {
    assert.equal(existsSync(downloads), false, 'the home starts without a download folder');
    await until(() => win.exec(() => !!window.__kestrineExport), 15000, 'the export writer');
    const saved = await win.execAsync((done) => {
      window.__kestrineExport.saveExportFile(new Blob(['kestrine']), 'first-export.txt', false).then(done, (e) => done({ error: String(e) }));
    });
    assert.equal(saved, join(downloads, 'first-export.txt'));
    assert.equal(readFileSync(saved, 'utf8'), 'kestrine');
    assert.equal(statSync(downloads).mode & 0o777, 0o700);
  });

  await t.test('with a Downloads folder the chooser opens there, and choosing at once picks it', async () => {
    await win.go('/settings?page=studio');
    const { shown } = await openChooser(a11y, win, '');
    assert.equal(shown?.folder, downloads, JSON.stringify(shown));
    await closeChooser(a11y, win, 'Open');
    await until(async () => (await shownExportFolder(win)) === downloads, 15000, 'the chosen folder in Settings');
  });
});
