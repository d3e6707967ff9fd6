// The network features in headless Chromium over loopback against the stand-in services:
// sign-in by a second launch's deep link and by a pasted code, the catalogue with Add to
// Library, publishing; and no secret left in the profile.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { binaryPath, makeProfile, openBrowser, readText, startServer, until } from './harness.mjs';
import { startStandIn } from '../support/fenwright-standin.mjs';
import { wav16 } from '../support/wav.mjs';

let standIn;
let profile;
let server;
let context;
let page;
let openerLog;

/** Every file under `dir`, as [path, bytes]. */
function allFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    let st;
    try { st = statSync(p); } catch { continue; }
    if (st.isDirectory()) out.push(...allFiles(p));
    else if (st.isFile()) out.push([p, readFileSync(p)]);
  }
  return out;
}

/** The URLs the opener has been asked to open so far. */
const openedUrls = () => readText(openerLog).split('\n').filter(Boolean);

/** Runs `act`, then waits for the opener to log one more URL and answers it. The log is
 * written by the native side after the page has moved on, so a busy machine writes it late. */
async function opensUrl(act) {
  const before = openedUrls().length;
  await act();
  await until(() => openedUrls().length > before, 'the opener log', 30000);
  return openedUrls().at(-1);
}

const ipc = (command, args) => page.evaluate(async ([c, a]) => {
  const r = await fetch(`/ipc/${encodeURIComponent(c)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': window.__KESTRINE__.invokeKey },
    body: JSON.stringify(a),
  });
  const bytes = new Uint8Array(await r.arrayBuffer());
  return { status: r.status, bytes: Array.from(bytes) };
}, [command, args]);

before(async () => {
  standIn = await startStandIn();
  profile = makeProfile();
  openerLog = join(profile.dir, 'opener.log');
  profile.env.KESTRINE_TEST_ORIGINS = JSON.stringify(standIn.origins);
  profile.env.KESTRINE_TEST_OPENER_LOG = openerLog;
  // No Secret Service in this run: the token lives in memory only.
  profile.env.DBUS_SESSION_BUS_ADDRESS = 'unix:path=/nonexistent/kestrine-e2e';
  server = await startServer(profile);
  context = await openBrowser(profile);
  page = context.pages()[0] ?? await context.newPage();
  await context.addInitScript(() => {
    localStorage.setItem('po_beta_tester', 'true');
    localStorage.setItem('po_beta_consent', JSON.stringify({ acceptedAt: '2024-01-01T00:00:00Z' }));
  });
  await page.goto(server.url);
  await page.locator('.fnw-splash').waitFor({ state: 'detached', timeout: 30000 });
});

after(async () => {
  await context?.close().catch(() => {});
  await server?.stop().catch(() => {});
  await standIn?.stop();
  profile?.cleanup();
});

test('a start-up with a bad origin setting stops with exit code 2', () => {
  const r = spawnSync(binaryPath(), ['--serve'], {
    env: { ...process.env, ...profile.env, KESTRINE_TEST_ORIGINS: '{"network":"http://example.com"}' },
    encoding: 'utf8', timeout: 10000,
  });
  assert.equal(r.status, 2);
  assert.equal(r.stderr.trim().split('\n').length, 1);
});

test('sign-in: a wrong state sends no exchange; a second launch hands the link over and signs in', async () => {
  await page.goto(new URL('/network', server.url).href);
  const signIn = page.getByRole('button', { name: 'Sign In to Fenwright' });
  await signIn.waitFor();
  const opened = await opensUrl(() => signIn.click());
  await page.getByText('Finish Signing In').first().waitFor();
  const url = new URL(opened);
  assert.equal(url.origin + url.pathname, `${standIn.origins.network}/app-auth`);
  assert.equal(url.searchParams.get('redirect'), 'kestrine://auth');
  assert.equal(url.searchParams.get('scope'), 'read account publish');
  assert.equal(url.searchParams.has('challenge_method'), false);

  // A pasted text that is no code: refused, nothing sent.
  const field = page.getByRole('textbox', { name: 'Fenwright connection code' });
  await field.fill('not a code');
  await page.getByRole('button', { name: 'Connect' }).click();
  await page.getByText('That does not look like a connection code.').waitFor();
  assert.equal(standIn.requests('network').filter((r) => r.path.endsWith('/auth/app/token')).length, 0);

  const code = standIn.mint(url.searchParams.get('challenge'), url.searchParams.get('state'));
  const handOver = (link) => spawnSync(binaryPath(), [link], {
    env: { ...process.env, ...profile.env, DISPLAY: '', WAYLAND_DISPLAY: '' }, encoding: 'utf8', timeout: 15000,
  });
  assert.equal(handOver(`kestrine://auth?code=${code}&state=wrongstate`).status, 0);
  await page.getByText('Sign-in could not be verified.').waitFor();
  assert.equal(standIn.requests('network').filter((r) => r.path.endsWith('/auth/app/token')).length, 0);

  // Start again; the right link from a second launch completes it, once.
  const again = new URL(await opensUrl(() => page.getByRole('button', { name: 'Sign In to Fenwright' }).click()));
  const code2 = standIn.mint(again.searchParams.get('challenge'), again.searchParams.get('state'));
  const link = `kestrine://auth?code=${code2}&state=${again.searchParams.get('state')}`;
  assert.equal(handOver(link).status, 0);
  await page.getByText('Signed in as @kit_maker').waitFor({ timeout: 15000 });
  assert.equal(handOver(link).status, 0);
  await page.waitForTimeout(500);
  assert.equal(standIn.requests('network').filter((r) => r.path.endsWith('/auth/app/token')).length, 1);
});

test('catalogue: Add to Library decodes a rendered kit; publish reports 413 and 429, then publishes', async () => {
  const kit = Array.from({ length: 16 }, (_, i) => ({
    instrument: i + 1,
    left: { oscWave: 0, oscFreq: 0.1 + i * 0.02, oscAtk: 0, oscDcy: 0.4, modMode: 0, modRate: 0.5, modAmt: 0.5, nfilMod: 0, nfilFrq: 0.5, nfilQ: 0.2, nenvMod: 0, nenvAtk: 0, nenvDcy: 0.3, mix: 0.1, distAmt: 0.1, eqFreq: 0.5, eqGain: 0.5, level: 0.8, oscVel: 0.5, nVel: 0.5, modVel: 0.5 },
    right: { oscWave: 0, oscFreq: 0.2, oscAtk: 0, oscDcy: 0.4, modMode: 0, modRate: 0.5, modAmt: 0.5, nfilMod: 0, nfilFrq: 0.5, nfilQ: 0.2, nenvMod: 0, nenvAtk: 0, nenvDcy: 0.3, mix: 0.1, distAmt: 0.1, eqFreq: 0.5, eqGain: 0.5, level: 0.8, oscVel: 0.5, nVel: 0.5, modVel: 0.5 },
    morph: 0,
  })).slice(0, 3);
  const rendered = await ipc('po32_render_kit', { instruments: kit, sampleRate: 44100 });
  assert.equal(rendered.status, 200);
  const floats = new Float32Array(new Uint8Array(rendered.bytes).buffer);
  const silence = new Array(44100).fill(0);
  standIn.addFile('network', 'k1/download', wav16([...silence, ...floats, ...silence]), 'audio/wav');
  standIn.state.items.push(
    { id: 'k1', slug: 'three-sounds', title: 'Three Sounds', description: 'A kit', attribution_name: 'Ann', type_name: 'Drum Kit', device_name: 'PO-32 Tonic', download_count: 1, has_preview: 0 },
    { id: 'k2', slug: 'other', title: 'Three Others', description: 'Not ours', attribution_name: 'Bo', type_name: 'Kit', device_name: 'PO-33 K.O!', download_count: 2, has_preview: 0 },
  );
  await page.getByRole('button', { name: 'Refresh' }).click();
  const card = page.getByTestId('network-item').filter({ hasText: 'Three Sounds' });
  await card.getByRole('button', { name: 'Add to Library' }).click();
  await page.getByText('Added "Three Sounds" to the Library (3 sounds).').waitFor({ timeout: 30000 });
  const browse = standIn.requests('network').filter((r) => r.path === '/api/v1/items' && r.method === 'GET').at(-1);
  assert.equal(browse.query, '?device=po-32&sort=popular&limit=48');
  const download = standIn.requests('network').find((r) => r.path === '/api/v1/items/k1/download');
  assert.equal(download.headers.authorization, undefined);

  // Search keeps PO-32 results only.
  await page.getByRole('textbox', { name: 'Search the catalogue' }).fill('three');
  await page.getByRole('textbox', { name: 'Search the catalogue' }).press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="network-item"]').length === 1);

  await page.getByRole('button', { name: 'Publish' }).first().click();
  const dialog = page.getByTestId('publish-dialog');
  await dialog.getByRole('textbox', { name: 'Library Item' }).or(dialog.getByRole('combobox', { name: 'Library Item' })).first().click();
  await page.getByRole('option', { name: 'Three Sounds (kit)' }).click();
  await dialog.getByRole('textbox', { name: 'Description' }).fill('Three synthesised drums.');
  await dialog.getByRole('textbox', { name: 'Tags' }).fill(' , drums');
  for (const [mode, text] of [
    [{ status: 413, body: { error: 'too_big', message: 'nope' } }, 'The rendered transfer audio is too large to publish (25 MB limit).'],
    [{ status: 429, body: { error: 'rate' }, headers: { 'Retry-After': '30' } }, 'Publishing is rate limited. Try again in 30 seconds.'],
    [{ status: 401, body: { error: 'unauthorized' } }, 'Your session expired. Sign in again to publish.'],
  ]) {
    standIn.setMode('network', 'POST', '/api/v1/items', mode);
    await page.getByRole('button', { name: 'Publish', exact: true }).last().click();
    await page.getByText(text).waitFor();
  }
  standIn.setMode('network', 'POST', '/api/v1/items', null);
  await page.getByRole('button', { name: 'Publish', exact: true }).last().click();
  const domain = new URL(standIn.origins.network).host;
  await page.getByText(`Published to ${domain} as "three-sounds".`).waitFor({ timeout: 30000 });
  const upload = standIn.state.published.at(-1);
  assert.equal(upload.filename, 'Three Sounds.wav');
  assert.deepEqual(upload.meta, {
    title: 'Three Sounds', description: 'Three synthesised drums.', typeId: 'drum-kit', deviceId: 'po-32',
    licenceId: 'cc0', genreIds: [], tags: ['drums'], sourceApp: 'kestrine',
  });
  // The published WAV is 16-bit mono at 44,100 Hz and decodes back to the three sounds.
  const wav = upload.bytes;
  assert.equal(wav.readUInt16LE(22), 1);
  assert.equal(wav.readUInt32LE(24), 44100);
  assert.equal(wav.readUInt16LE(34), 16);
  const pcm = wav.subarray(44);
  const samples = Array.from({ length: pcm.length / 2 }, (_, i) => pcm.readInt16LE(i * 2) / 32768);
  const decoded = await ipc('po32_decode_transfer', { samples, sampleRate: 44100 });
  assert.equal(decoded.status, 200);
  const transfer = JSON.parse(Buffer.from(decoded.bytes).toString('utf8'));
  // The Library kept 16 instruments (defaults where nothing was recovered); the three
  // recovered sounds come back as they were rendered.
  assert.deepEqual([...new Set(transfer.patches.map((p) => p.instrument))].sort((a, b) => a - b), [...Array(16).keys()].map((i) => i + 1));
  const third = transfer.patches.filter((p) => p.instrument === 3 && p.side === 0).at(-1);
  assert.ok(Math.abs(third.params.oscFreq - 0.14) < 0.01, `oscFreq ${third.params.oscFreq}`);
  await page.getByRole('button', { name: 'Done' }).click();
});

test('preview plays the item through the HTTP client into a blob: address; a missing one says so', async () => {
  // The preview reaches the output unmuted: the page decodes and plays it to its end.
  await page.evaluate(() => {
    window.__media = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function (...args) {
      window.__media.push(this);
      return play.apply(this, args);
    };
  });
  const second = 0.6;
  const tone = Array.from({ length: Math.round(44100 * second) }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / 44100));
  standIn.addFile('network', 'k1/preview', wav16(tone), 'audio/wav');
  standIn.state.items[0].has_preview = 1;
  await page.getByRole('button', { name: 'Refresh' }).click();
  const card = page.getByTestId('network-item').filter({ hasText: 'Three Sounds' });
  await card.getByRole('button', { name: 'Preview' }).click();
  await card.getByRole('button', { name: 'Stop preview' }).waitFor();
  // The button turns as the request leaves; the stand-in logs it when it arrives.
  const previews = () => standIn.requests('network').filter((r) => r.path === '/api/v1/items/k1/preview');
  const [fetched] = await until(() => previews().length > 0 && previews(), 'the preview request');
  // Asked natively, not by the page (which the policy would refuse).
  assert.equal(fetched.headers.origin, undefined);
  await page.waitForFunction(() => window.__media.length === 1 && window.__media[0].ended, null, { timeout: 15000 });
  assert.equal(previews().length, 1, 'the preview was fetched once');
  const played = await page.evaluate(() => {
    const el = window.__media[0];
    return { src: el.src, muted: el.muted, volume: el.volume, duration: el.duration, decoded: el.webkitAudioDecodedByteCount ?? -1, error: el.error?.code ?? null };
  });
  assert.match(played.src, /^blob:/);
  assert.equal(played.error, null);
  assert.equal(played.muted, false);
  assert.equal(played.volume, 1);
  assert.ok(Math.abs(played.duration - second) < 0.05, `duration ${played.duration}`);
  assert.ok(played.decoded > 0, `decoded ${played.decoded} bytes`);
  await card.getByRole('button', { name: 'Preview' }).waitFor();

  // Stop preview stops it; a preview the service no longer has shows the failure notice.
  await card.getByRole('button', { name: 'Preview' }).click();
  await card.getByRole('button', { name: 'Stop preview' }).click();
  await card.getByRole('button', { name: 'Preview' }).waitFor();
  assert.equal(await page.evaluate(() => window.__media.at(-1).paused), true);
  standIn.state.files.delete('network:k1/preview');
  await card.getByRole('button', { name: 'Preview' }).click();
  await page.getByText("That preview didn't play. Check you're online and try again.").waitFor();
  await card.getByRole('button', { name: 'Preview' }).waitFor();

  // Leaving the page stops a preview that is still playing.
  const long = Array.from({ length: 44100 * 8 }, (_, i) => 0.3 * Math.sin((2 * Math.PI * 220 * i) / 44100));
  standIn.addFile('network', 'k1/preview', wav16(long), 'audio/wav');
  await card.getByRole('button', { name: 'Preview' }).click();
  await card.getByRole('button', { name: 'Stop preview' }).waitFor();
  await page.waitForFunction(() => window.__media.length > 0 && window.__media.at(-1).currentTime > 0.2);
  await page.evaluate(() => {
    history.pushState(null, '', '/library');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.getByTestId('network-page').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => window.__media.at(-1).paused), true);
  await page.evaluate(() => {
    history.pushState(null, '', '/network');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.getByTestId('network-item').filter({ hasText: 'Three Sounds' }).waitFor();
});

test('Open on the Web opens the item page in the browser', async () => {
  const card = page.getByTestId('network-item').filter({ hasText: 'Three Sounds' });
  const opened = await opensUrl(() => card.getByRole('button', { name: 'Open Three Sounds on the web' }).click());
  assert.equal(opened, `${standIn.origins.network}/i/three-sounds`);
});

test('Add to Library: a missing download and a WAV with no kit in it each fail with the add sentence', async () => {
  standIn.state.items.push({ id: 'k3', slug: 'quiet', title: 'Quiet Kit', description: 'Silence', attribution_name: 'Cy', type_name: 'Drum Kit', device_name: 'PO-32 Tonic', download_count: 0, has_preview: 0 });
  await page.getByRole('textbox', { name: 'Search the catalogue' }).fill('quiet');
  await page.getByRole('textbox', { name: 'Search the catalogue' }).press('Enter');
  const card = page.getByTestId('network-item').filter({ hasText: 'Quiet Kit' });
  await card.waitFor();
  const failed = 'I couldn\u2019t add \u201cQuiet Kit\u201d to the Library. Check you\u2019re online and try again.'.replace(/\u2019/g, "'");
  for (const bytes of [null, wav16(new Array(44100 * 2).fill(0))]) {
    if (bytes) standIn.addFile('network', 'k3/download', bytes, 'audio/wav');
    await card.getByRole('button', { name: 'Add to Library' }).click();
    const notice = page.getByRole('alert').filter({ hasText: failed });
    await notice.waitFor({ timeout: 30000 });
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    await notice.waitFor({ state: 'detached' });
  }
  const saved = await page.evaluate(() => new Promise((resolve, reject) => {
    const open = indexedDB.open('kestrine');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const names = [...db.objectStoreNames];
      const found = [];
      if (names.length === 0) return resolve(found);
      const tx = db.transaction(names, 'readonly');
      for (const n of names) {
        const req = tx.objectStore(n).getAll();
        req.onsuccess = () => found.push(...req.result.map((r) => r?.name));
      }
      tx.oncomplete = () => resolve(found);
    };
  }));
  assert.ok(saved.includes('Three Sounds'), 'the Library records are where this looks');
  assert.equal(saved.includes('Quiet Kit'), false);
  await page.getByRole('textbox', { name: 'Search the catalogue' }).fill('three');
  await page.getByRole('textbox', { name: 'Search the catalogue' }).press('Enter');
  await page.getByTestId('network-item').filter({ hasText: 'Quiet Kit' }).waitFor({ state: 'detached' });
});

test('sign-in by a pasted connection code after signing out', async () => {
  await page.getByRole('button', { name: 'Sign Out' }).click();
  await page.getByRole('button', { name: 'Sign In to Fenwright' }).waitFor();
  // The revoke follows the sign-out.
  const revoked = () => standIn.requests('network').filter((r) => r.path === '/api/v1/auth/app/revoke').length;
  for (let i = 0; i < 50 && revoked() === 0; i++) await page.waitForTimeout(100);
  assert.equal(revoked(), 1, 'the dropped token was revoked');
  assert.ok([...standIn.state.tokens.values()].some((t) => t.revoked));
  const opened = new URL(await opensUrl(() => page.getByRole('button', { name: 'Sign In to Fenwright' }).click()));
  // What the browser would show: the stand-in's sign-in page with the code to paste.
  const html = await (await fetch(opened)).text();
  const pasted = /id="connection-code">([^<]+)</.exec(html)[1];
  const exchanges = () => standIn.requests('network').filter((r) => r.path.endsWith('/auth/app/token')).length;
  const before = exchanges();
  const field = page.getByRole('textbox', { name: 'Fenwright connection code' });
  await field.fill(`  ${pasted}\n`);
  await page.getByRole('button', { name: 'Connect' }).click();
  await page.getByText('Signed in as @kit_maker').waitFor({ timeout: 15000 });
  assert.equal(exchanges(), before + 1);
  const body = JSON.parse(standIn.requests('network').filter((r) => r.path.endsWith('/auth/app/token')).at(-1).body.toString('utf8'));
  assert.deepEqual(Object.keys(body), ['code', 'codeVerifier']);
});

test('no token or code reaches session.log, web storage or any file of the profile', async () => {
  const tokens = [...standIn.state.tokens.keys()];
  const codes = [...standIn.state.codes.keys()];
  const verifiers = standIn.requests('network').filter((r) => r.path.endsWith('/auth/app/token'))
    .map((r) => JSON.parse(r.body.toString('utf8')).codeVerifier);
  codes.push(...verifiers);
  assert.ok(tokens.length > 0);
  const storage = await page.evaluate(async () => {
    const local = JSON.stringify({ ...localStorage });
    const dbs = await indexedDB.databases();
    return local + JSON.stringify(dbs);
  });
  for (const secret of [...tokens, ...codes]) assert.equal(storage.includes(secret), false);
  const files = allFiles(profile.dir);
  assert.ok(files.some(([p]) => p.endsWith('session.log')));
  for (const [p, bytes] of files) {
    for (const secret of [...tokens, ...codes]) assert.equal(bytes.includes(secret), false, `${secret.slice(0, 4)}… in ${p}`);
  }
});
