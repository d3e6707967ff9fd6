// The credential store against a real Secret Service: gnome-keyring in its own D-Bus
// session. The token goes in and out through the native commands, and a profile answer
// 403 at start-up removes it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const session = fileURLToPath(new URL('./credentialStoreSession.mjs', import.meta.url));

test('the token is kept in the Secret Service and cleared after a profile 403', () => {
  const r = spawnSync('dbus-run-session', ['--', process.execPath, session], { encoding: 'utf8', timeout: 90000 });
  const line = r.stdout.trim().split('\n').filter((l) => l.startsWith('{')).at(-1);
  assert.ok(line, `no report; stderr: ${r.stderr}`);
  const seen = JSON.parse(line);
  assert.equal(seen.error, undefined);
  assert.equal(seen.save.status, 200);
  assert.equal(seen.afterSave, JSON.stringify({ token: 'tok-in-keyring', expiresAt: '2099-01-01T00:00:00Z' }));
  assert.equal(JSON.parse(seen.load.body), seen.afterSave);
  assert.ok(seen.meRequests >= 1);
  assert.equal(seen.afterProfile403, '');
});
