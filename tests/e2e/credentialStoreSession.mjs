// Runs inside `dbus-run-session` (see credential_store.test.mjs): a Secret Service from
// gnome-keyring, the app storing its token there, and a profile answer 403 clearing it.
// Prints one JSON line with what it saw.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, openBrowser, startServer } from './harness.mjs';
import { startStandIn } from '../support/fenwright-standin.mjs';

const profile = makeProfile();
const seen = {};
const lookup = () => spawnSync('secret-tool', ['lookup', 'key', 'app_token'], { env: { ...process.env, ...profile.env }, encoding: 'utf8' }).stdout;
let standIn;
let server;
let context;
try {
  execFileSync('sh', ['-c', 'echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null'], { env: { ...process.env, ...profile.env } });
  standIn = await startStandIn();
  standIn.setMode('network', 'GET', '/api/v1/me', { status: 403, body: { error: 'forbidden' } });
  profile.env.KESTRINE_TEST_ORIGINS = JSON.stringify(standIn.origins);
  profile.env.KESTRINE_TEST_KEY_FILE = join(profile.dir, 'key');
  server = await startServer(profile);
  const key = readFileSync(profile.env.KESTRINE_TEST_KEY_FILE, 'utf8');
  const ipc = async (command, args) => {
    const r = await fetch(new URL(`/ipc/${command}`, server.url), {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': key, Host: new URL(server.url).host }, body: JSON.stringify(args),
    });
    return { status: r.status, body: await r.text() };
  };
  const token = JSON.stringify({ token: 'tok-in-keyring', expiresAt: '2099-01-01T00:00:00Z' });
  seen.save = await ipc('credential_save', { key: 'app_token', value: token });
  seen.afterSave = lookup();
  seen.load = await ipc('credential_load', { key: 'app_token' });
  context = await openBrowser(profile);
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(server.url);
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline && lookup() !== '') await new Promise((r) => setTimeout(r, 200));
  seen.afterProfile403 = lookup();
  seen.meRequests = standIn.requests('network').filter((r) => r.path === '/api/v1/me').length;
} catch (error) {
  seen.error = String(error?.stack ?? error);
} finally {
  await context?.close().catch(() => {});
  await server?.stop().catch(() => {});
  await standIn?.stop();
  profile.cleanup();
}
console.log(JSON.stringify(seen));
