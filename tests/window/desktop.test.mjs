// The window as a desktop sees it, read from the X server: the program's icon on the
// window, an export from a fresh home that has no Downloads folder yet, and the folder
// chooser as a modal child of the main window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startWindow, until } from './harness.mjs';

const x = (win, cmd, ...args) => execFileSync(cmd, args, { env: { ...process.env, DISPLAY: win.display }, maxBuffer: 64 << 20 }).toString();

/** The id of the mapped top-level window with this title, or null. */
function windowId(win, title) {
  const line = x(win, 'xwininfo', '-root', '-tree').split('\n').find((l) => l.trim().match(/^0x[0-9a-f]+ "(.*)":/)?.[1] === title);
  if (!line) return null;
  const id = line.trim().split(' ')[0];
  return /Map State: IsViewable/.test(x(win, 'xwininfo', '-id', id)) ? id : null;
}

test('the window on the desktop: its icon, an export from a fresh home, a chooser that belongs to it', { timeout: 180000 }, async (t) => {
  // No dialog stand-in: the program shows its real chooser.
  const win = await startWindow({ env: { KESTRINE_TEST_DIALOG_QUEUE: '' } });
  t.after(() => win.close());
  const main = await until(() => windowId(win, 'Kestrine'), 30000, 'the main window');

  await t.test('the window carries the program icon at the sizes task bars use', () => {
    // xprop reads only the start of a long property unless told its length.
    const sizes = [...x(win, 'xprop', '-len', '100000000', '-id', main, '_NET_WM_ICON').matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
    assert.deepEqual(sizes, ['48x48', '128x128', '256x256']);
  });

  await t.test('an export from a home without Downloads makes the folder, for the owner only', async () => {
    const downloads = join(win.profile.env.HOME, 'Downloads');
    assert.equal(existsSync(downloads), false, 'the home starts without a download folder');
    await until(() => win.exec(() => !!window.__kestrineExport), 15000, 'the export writer');
    const saved = await win.execAsync((done) => {
      window.__kestrineExport.saveExportFile(new Blob(['kestrine']), 'first-export.txt', false).then(done, (e) => done({ error: String(e) }));
    });
    assert.equal(saved, join(downloads, 'first-export.txt'));
    assert.equal(readFileSync(saved, 'utf8'), 'kestrine');
    assert.equal(statSync(downloads).mode & 0o777, 0o700);
  });

  // Last: the chooser stays open, and it blocks the window as it should.
  await t.test('"Choose Export Folder" is a modal child of the main window', async () => {
    await win.go('/settings?page=studio');
    await win.clickButton('Choose Folder', 30000);
    const chooser = await until(() => windowId(win, 'Choose Export Folder'), 30000, 'the folder chooser');
    const props = x(win, 'xprop', '-id', chooser, 'WM_TRANSIENT_FOR', '_NET_WM_STATE', '_NET_WM_WINDOW_TYPE');
    const parent = /WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)/.exec(props)?.[1];
    assert.equal(parent && Number(parent), Number(main), props);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_MODAL/);
  });
});
