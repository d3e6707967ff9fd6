// In the real window: sounds imported into PO-33 Samples through the file chooser are taken to
// 48 kHz by the native resampler (a 16-bit file's frames sent as they are, a float file's samples
// sent from the page) and come back ready to play; the bodies and replies move off the page's thread.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { By, startWindow, until } from './harness.mjs';
import { heard, heardCount, installProbe } from './audio.mjs';

const sox = (file, args) => execFileSync('sox', ['-n', ...args.split(' ').map((a) => (a === 'OUT' ? file : a))]);

test('PO-33 Samples in the window: 16-bit and float WAVs import, resample and can be heard', { timeout: 180000 }, async (t) => {
  const win = await startWindow();
  t.after(() => win.close());
  await win.exec(() => {
    localStorage.setItem('po_po33_support', 'true');
    location.assign('/po33-samples');
  });
  // The page reloads: it can be ready under the splash, where nothing takes a click yet.
  await win.driver.wait(() => win.exec(() => !document.querySelector('.fnw-splash')
    && !!document.querySelector('[data-workspace="ready"] .fnw-Po33Samples[data-phase="ready"]')), 30000, 'PO-33 Samples ready, the splash gone');
  await installProbe(win);
  // Every request the page's own thread posts, by command: the large bodies and replies of an
  // import belong to the body worker.
  await win.exec(() => {
    window.__pageFetches = [];
    const plain = window.fetch;
    window.fetch = (url, init) => {
      window.__pageFetches.push(decodeURIComponent(String(url).replace(/^.*\//, '')));
      return plain(url, init);
    };
  });

  const cases = [
    { slot: 1, name: 'stereo16', args: '-r 44100 -c 2 -b 16 OUT synth 3 sine 440 gain -3', label: '3.00', seconds: 3, hz: 440 },
    { slot: 2, name: 'float22k', args: '-r 22050 -c 1 -e floating-point -b 32 OUT synth 1.5 sine 330 gain -3', label: '1.50', seconds: 1.5, hz: 330 },
  ];
  for (const c of cases) {
    await t.test(`${c.name}: the slot shows the sound and Listen plays it`, async () => {
      const file = join(win.profile.dir, `${c.name}.wav`);
      sox(file, c.args);
      await (await win.driver.findElement(By.css(`.fnw-Po33Tile[data-slot="${c.slot}"]`))).click();
      // WebDriver answers the page's file chooser with the path, as a user's pick would.
      await (await win.find('po33-import-sound')).sendKeys(file);
      const label = `Slot ${c.slot}: ${c.name}, ${c.label}\u00a0s`;
      await win.driver.wait(async () => (await win.driver.findElements(By.css(`.fnw-Po33Tile[data-slot="${c.slot}"][aria-label="${label}"]`))).length > 0, 60000, `the tile "${label}"`);
      const listen = await win.find('po33-listen', 60000);
      await win.driver.wait(async () => listen.isEnabled(), 60000, 'Listen to be enabled once the 48 kHz audio is made');
      const before = await heardCount(win);
      await listen.click();
      await until(async () => (await heardCount(win)) > before, 15000, 'Listen to play');
      const played = (await heard(win))[before];
      // The whole sine at 48 kHz, still a sine of its pitch: bytes lost or mangled on the way would show here.
      assert.ok(Math.abs(played.length - c.seconds * 48000) <= 48, `${played.length} frames played`);
      const shape = await win.exec((i) => {
        const xs = window.__kestrineAudio.samples[i];
        let peak = 0;
        let sum = 0;
        let crossings = 0;
        for (let k = 0; k < xs.length; k++) {
          peak = Math.max(peak, Math.abs(xs[k]));
          sum += xs[k] * xs[k];
          if (k > 0 && (xs[k - 1] < 0) !== (xs[k] < 0)) crossings++;
        }
        return { crestInverse: Math.sqrt(sum / xs.length) / peak, hz: crossings / 2 / (xs.length / 48000) };
      }, before);
      assert.ok(Math.abs(shape.crestInverse - Math.SQRT1_2) < 0.02, `a sine's rms to peak: ${JSON.stringify(shape)}`);
      assert.ok(Math.abs(shape.hz - c.hz) < 3, `its pitch: ${JSON.stringify(shape)}`);
      await win.clickButton('Stop Listening').catch(() => {});
    });
  }

  await t.test('the resamples went from the body worker, not the page\'s thread', async () => {
    const fromPage = await win.exec(() => window.__pageFetches);
    assert.deepEqual(fromPage.filter((c) => c === 'po33_resample'), []);
  });

  // The body's stated size only sizes the native side's buffer: wrong or missing, every byte still comes.
  for (const stated of [null, String(3 << 20), String((3 << 20) - 5000), String((3 << 20) + 5000), 'x', '1e12', String(2 ** 40)]) {
    await t.test(`a raw reply states its length, so the page reads it in pieces into one buffer; every byte comes (body stated as ${stated})`, async () => {
      await echoInPieces(stated);
    });
  }

  async function echoInPieces(stated) {
    const got = await win.execAsync((size, stated, done) => {
      const boot = window.__KESTRINE__;
      const body = new Uint8Array(size).map((_, i) => (i * 31) % 251);
      const headers = { 'Content-Type': 'application/octet-stream', 'Kestrine-Invoke-Key': boot.invokeKey };
      if (stated !== null) headers['Kestrine-Body-Length'] = stated;
      fetch(`${boot.ipcBase}${encodeURIComponent('plugin:kestrine-test|echo')}`, { method: 'POST', headers, body }).then(async (r) => {
        const reader = r.body.getReader();
        let at = 0;
        let same = true;
        for (;;) {
          const { done: end, value } = await reader.read();
          if (end) break;
          for (let k = 0; k < value.length; k++) if (value[k] !== body[at + k]) same = false;
          at += value.length;
        }
        done({ status: r.status, length: r.headers.get('Content-Length'), type: r.headers.get('Content-Type'), at, same });
      }, (e) => done({ error: String(e) }));
    }, 3 << 20, stated);
    assert.equal(got.status, 200, JSON.stringify(got));
    assert.equal(got.type, 'application/octet-stream');
    assert.equal(got.length, String(3 << 20), 'the reply states its length');
    assert.equal(got.at, 3 << 20);
    assert.ok(got.same, 'the bytes came back as sent');
  }
});
