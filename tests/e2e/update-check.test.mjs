// Check Now in Settings → Privacy and Terms against the stand-in download service, in headless
// Chromium over loopback: the request, the four outcomes, the update dialog, and the installer
// download (saved in Downloads only once its digest matches; refused addresses, unsafe names,
// 404s and wrong digests write nothing), then Open Installer through the opener seam.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { join } from 'node:path';
import { launchApp, openFirstScreen, findFiles, readText, until } from './harness.mjs';
import { downloadsOf, waitForFile } from './audioProbe.mjs';
import { startStandIn } from '../support/fenwright-standin.mjs';

const T = { timeout: 180000 };
let standIn;
let app;
let page;
let downloads;
let openerLog;
let logDir;
let foreign;

const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const dialog = () => page.getByTestId('update-dialog');

function answer(over = {}) {
  return { updateAvailable: true, latestVersion: '2.0.0', currentVersion: '1.0.0', severity: 'recommended', ...over };
}
function forLinux(url, bytes, { sha = null, size = bytes.length } = {}) {
  return { linux: { x64: { url, size, sha256: sha ?? createHash('sha256').update(bytes).digest('hex') } } };
}

/** Presses Check for Updates and answers the request the service received. */
async function checkNow() {
  const before = standIn.requests('download').length;
  await button(page, 'Check for Updates').click();
  for (let i = 0; i < 300 && standIn.requests('download').length === before; i++) await new Promise((r) => setTimeout(r, 50));
  return standIn.requests('download').slice(before).find((r) => r.path === '/api/updates/kestrine');
}

async function notice(title, message) {
  const n = page.locator('.mantine-Notification-root').filter({ hasText: title });
  await n.first().waitFor();
  if (message) assert.equal(await n.first().getByText(message, { exact: true }).count(), 1, `${title}: ${message}`);
  // Gone again before the next check, so the next wait sees only its own.
  await page.evaluate(() => document.querySelectorAll('.mantine-Notification-root button').forEach((b) => b.click()));
  await n.first().waitFor({ state: 'detached', timeout: 15000 });
}

const downloadsNow = () => (existsSync(downloads) ? readdirSync(downloads).sort() : []);

before(async () => {
  standIn = await startStandIn();
  const server = createServer((req, res) => { foreign.hits++; res.end('x'); });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  foreign = { server, hits: 0, origin: `http://127.0.0.1:${server.address().port}` };
  logDir = mkdtempSync(join(tmpdir(), 'kestrine-update-'));
  openerLog = join(logDir, 'opener.log');
  app = await launchApp({ env: { KESTRINE_TEST_ORIGINS: JSON.stringify(standIn.origins), KESTRINE_TEST_OPENER_LOG: openerLog } });
  downloads = downloadsOf(app.profile);
  page = await openFirstScreen(app);
  await page.goto(new URL('/settings?page=privacy', app.origin).href);
  await page.getByTestId('updates-card').waitFor();
});

after(async () => {
  await app?.close();
  await standIn?.stop();
  foreign?.server.close();
  if (logDir) rmSync(logDir, { recursive: true, force: true });
});

test('Check Now: the request and its outcomes other than an offer', T, async () => {
  const card = page.getByTestId('updates-card');
  await card.getByText('Check for Updates Automatically').waitFor();

  // The service down, then an answer whose version could name a path outside Downloads.
  standIn.state.update = null;
  const first = await checkNow();
  assert.equal(first.headers.accept, 'application/json');
  const q = new URLSearchParams(first.query);
  assert.deepEqual([...q.keys()], ['current_version', 'platform', 'arch']);
  assert.equal(q.get('platform'), 'linux');
  assert.ok(q.get('current_version').length > 0);
  await notice('Update Check Failed', 'Could not reach the update server. Please try again later.');

  standIn.state.update = answer({ latestVersion: '1.0/../../x', downloads: forLinux(`${standIn.origins.download}/files/a.deb`, Buffer.from('x')) });
  await checkNow();
  await notice('Update Check Failed');
  assert.match(readText(findFiles(app.profile.dir, 'session.log')[0] ?? ''), /\[Update\] Update check failed: Invalid update API response/);

  standIn.state.update = answer({ updateAvailable: false, latestVersion: '1.0.0' });
  await checkNow();
  await notice('No Updates', 'You are using the latest version');

  standIn.state.update = answer({ downloads: { win32: { x64: { url: `${standIn.origins.download}/files/a.msi`, size: 1, sha256: '0'.repeat(64) } } } });
  await checkNow();
  await notice('Update Available Soon', 'Version 2.0.0 is available, but there is no download for your device yet. Please check back shortly.');
  assert.equal(await dialog().count(), 0);
});

test('the update dialog: refused downloads write nothing; a verified one is saved and opened', T, async () => {
  const installer = Buffer.alloc(3 * 1024 * 1024 + 512, 7);
  installer.write('kestrine installer', 0);
  const sha = createHash('sha256').update(installer).digest('hex');

  // A download from a loopback server outside the granted services, and one whose file name
  // is unsafe: both refused, nothing asked of anyone and nothing written.
  for (const url of [`${foreign.origin}/files/installer.deb`, `${standIn.origins.download}/files/installer.de_b`]) {
    const asked = standIn.requests().length;
    standIn.state.update = answer({ message: 'Faster sends.', downloads: forLinux(url, installer) });
    await checkNow();
    await dialog().waitFor();
    await dialog().getByText('Faster sends.').waitFor();
    await dialog().getByText('Download size: 3 MB').waitFor();
    await button(page, 'Download Update').click();
    await dialog().getByText('Download Failed').waitFor();
    await dialog().getByText("I couldn't download the update. Check you're online and try again.").waitFor();
    assert.deepEqual(standIn.requests().slice(asked).map((r) => r.path), ['/api/updates/kestrine'], url);
    assert.equal(foreign.hits, 0);
    assert.deepEqual(downloadsNow(), []);
    await button(page, 'Later').click();
    await dialog().waitFor({ state: 'detached' });
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kestrine_dismissed_update'))).version, '2.0.0');
  }

  // The good address: a 404, then a digest one digit off, then the right one (given in
  // capitals) — each answer tried by Retry Download in the same dialog.
  const path = '/files/v2/installer.deb';
  const wrong = (sha[0] === '0' ? '1' : '0') + sha.slice(1);
  standIn.state.update = answer({ releaseNotes: 'https://fenwright.example/notes', downloads: forLinux(`${standIn.origins.download}${path}`, installer, { sha: sha.toUpperCase() }) });
  await checkNow();
  await dialog().waitFor();
  await dialog().getByText('Version 2.0.0').waitFor();
  await dialog().getByText('Currently installed: 1.0.0').waitFor();
  await button(page, 'Download Update').click();
  await dialog().getByText('Download Failed').waitFor();
  await button(page, 'Retry Download').waitFor();

  standIn.addFile('download', path, Buffer.concat([installer.subarray(0, 100), Buffer.from([0]), installer.subarray(101)]));
  await button(page, 'Retry Download').click();
  // A refused retry can fail within one frame, so wait on the second request rather than
  // on seeing the old message go.
  await until(() => standIn.requests('download').filter((r) => r.path === path).length === 2, 'the retried download', 30000);
  await dialog().getByText('Download Failed').waitFor();
  assert.deepEqual(downloadsNow(), []);
  // The program's own line, readable in the log: no value follows its keyword.
  const logged = () => readText(findFiles(app.profile.dir, 'session.log')[0] ?? '');
  for (let i = 0; i < 100 && !logged().includes('[Update] File signature verification failed'); i++) await new Promise((r) => setTimeout(r, 100));
  assert.match(logged(), /\[Update\] File signature verification failed$/m);

  standIn.addFile('download', path, installer);
  await page.evaluate(() => {
    window.__updateSeen = [];
    new MutationObserver(() => {
      const d = document.querySelector('[data-testid="update-dialog"]');
      const bar = document.querySelector('[aria-label="Download progress"]');
      if (d && bar) window.__updateSeen.push(d.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await button(page, 'Retry Download').click();
  await dialog().getByText('Download Complete and Verified').waitFor();
  await dialog().getByText('Saved to your Downloads folder.').waitFor();
  const seen = await page.evaluate(() => window.__updateSeen);
  assert.ok(seen.some((s) => s.includes('Downloading… 100%') && s.includes('3 MB / 3 MB')), `progress shown: ${seen.slice(0, 2)}`);
  const saved = await waitForFile(downloads, 'Kestrine-2.0.0.deb');
  assert.deepEqual(downloadsNow(), ['Kestrine-2.0.0.deb']);
  assert.ok(readFileSync(saved).equals(installer));

  assert.equal(await button(page, 'Close').count(), 1);
  await button(page, 'Open Installer').click();
  await dialog().waitFor({ state: 'detached' });
  await until(() => readText(openerLog).includes(saved), 'the installer opened', 30000);
  assert.equal(readText(openerLog).trim().split('\n').at(-1), saved);
});

test('a critical update cannot be put off or closed', T, async () => {
  standIn.addFile('download', '/files/c.deb', Buffer.from('c'));
  standIn.state.update = answer({ latestVersion: '2.0.1', severity: 'critical', downloads: forLinux(`${standIn.origins.download}/files/c.deb`, Buffer.from('c')) });
  await checkNow();
  await dialog().waitFor();
  await dialog().getByText('Critical Update').waitFor();
  await dialog().getByText('This update fixes a security or reliability problem. Please install it.').waitFor();
  await page.getByText("A critical update can't be put off.").waitFor();
  assert.equal(await button(page, 'Later').count(), 0);
  await page.keyboard.press('Escape');
  await page.waitForTimeout(300);
  assert.equal(await dialog().count(), 1);
  await button(page, 'Download Update').click();
  await dialog().getByText('Download Complete and Verified').waitFor();
  assert.ok(downloadsNow().includes('Kestrine-2.0.1.deb'));
});
