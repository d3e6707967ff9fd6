// In the real window: a transfer WAV opened through the file chooser becomes a Library kit,
// and once deleted it comes back from the Recycle Bin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, startWindow, until, xpathLiteral } from './harness.mjs';
import { invoke } from './audio.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';

const RATE = 44100;
const { houseKitSounds } = await importUiModule('po32/kit/houseKit.ts');

/** 16-bit mono WAV with a second of silence either side, as a recording would have. */
function wavFile(path, samples) {
  const pad = RATE;
  const n = pad * 2 + samples.length;
  const bytes = Buffer.alloc(44 + n * 2);
  bytes.write('RIFF', 0); bytes.writeUInt32LE(36 + n * 2, 4); bytes.write('WAVE', 8);
  bytes.write('fmt ', 12); bytes.writeUInt32LE(16, 16); bytes.writeUInt16LE(1, 20); bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(RATE, 24); bytes.writeUInt32LE(RATE * 2, 28); bytes.writeUInt16LE(2, 32); bytes.writeUInt16LE(16, 34);
  bytes.write('data', 36); bytes.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < samples.length; i++) {
    bytes.writeInt16LE(Math.round(Math.max(-1, Math.min(1, samples[i] * 0.8)) * 32767), 44 + (pad + i) * 2);
  }
  writeFileSync(path, bytes);
}

const names = (win) => win.exec(() => [...document.querySelectorAll('[data-testid="library-item-name"]')].map((e) => e.textContent));
const menuItem = (win, name) => win.driver.findElement(By.xpath(`//*[@role="menuitem"][normalize-space(.)=${xpathLiteral(name)}]`));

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
    wavFile(wav, pcm);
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
