// In the real window: a transfer WAV opened through the file chooser becomes a Library kit,
// and once deleted it comes back from the Recycle Bin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { By, startWindow, until, xpathLiteral } from './harness.mjs';
import { invoke } from './audio.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';
import { writeMicWav } from '../support/transferAudio.mjs';

const RATE = 44100;
const { houseKitSounds } = await importUiModule('po32/kit/houseKit.ts');


const names = (win) => win.exec(() => [...document.querySelectorAll('[data-testid="library-item-name"]')].map((e) => e.textContent));
// The menu opens after the click's round trip: wait for its item.
const menuItem = (win, name) => win.driver.wait(async () => (await win.driver.findElements(By.xpath(`//*[@role="menuitem"][normalize-space(.)=${xpathLiteral(name)}]`)))[0], 15000, `the menu item ${name}`);

test('the Library in the window: a WAV from the file chooser, deleted and restored from the Recycle Bin', { timeout: 180000 }, async (t) => {
  const win = await startWindow();
  t.after(() => win.close());
  await win.go('/library');
  await win.find('library-page', 20000);

  await t.test('a PO-32 transfer WAV chosen in the file chooser is added as a kit', async () => {
    const instruments = houseKitSounds().slice(0, 4).map((s) => ({ instrument: s.instrument, left: s.left, right: s.right }));
    const { status, pcm } = await invoke(win, 'po32_render_kit', { instruments, sampleRate: RATE });
    assert.equal(status, 200);
    const wav = join(win.profile.dir, 'Four Sounds.wav');
    writeMicWav(wav, pcm, 1, 1);
    // WebDriver answers the page's file chooser with the path, as a user's pick would.
    await (await win.find('library-wav-input')).sendKeys(wav);
    await win.waitText('Added “Four Sounds” as a kit: 4 sounds recovered.', 30000);
    await until(async () => (await names(win)).includes('Four Sounds'), 10000, 'the new kit listed');
  });

  await t.test('deleted, it is restored from the Recycle Bin and listed again', async () => {
    await win.clickButton('Actions for Four Sounds');
    await (await menuItem(win, 'Delete')).click();
    await win.waitText('Moved “Four Sounds” to the Recycle Bin.');
    await until(async () => !(await names(win)).includes('Four Sounds'), 10000, 'the kit to leave the list');

    await win.go('/recycle-bin');
    await win.driver.wait(async () => (await win.driver.findElements(By.css('.fnw-RecycleBinList[data-state="ready"]'))).length > 0, 20000);
    await win.clickButton('Restore Four Sounds');
    await win.waitText('Restored “Four Sounds”.');
    await win.go('/library');
    await win.find('library-page');
    await until(async () => (await names(win)).includes('Four Sounds'), 10000, 'the kit listed again');
  });
});
