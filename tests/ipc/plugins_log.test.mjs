// The page's log channel through the real binary: lines reach session.log under the
// page's target, at info level and above.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { invoke, startKestrine } from './harness.mjs';

const appDataOf = (k) => join(k.dir, 'data', 'com.fenwright.kestrine');

async function expectOk(k, name, body) {
  const r = await invoke(k, name, body);
  assert.equal(r.status, 200, `${name}: ${r.text}`);
  return r.json;
}

test("the page's log line reaches session.log under the page's target", async () => {
  const k = await startKestrine();
  try {
    const cases = [
      [3, 'page says hello', 'INFO'],
      [4, 'page warns', 'WARN'],
      [5, 'page failed', 'ERROR'],
    ];
    for (const [level, message] of cases) await expectOk(k, 'plugin:log|log', { level, message });
    await expectOk(k, 'plugin:log|log', { level: 2, message: 'a debug line stays out' });
    const bad = await invoke(k, 'plugin:log|log', { level: 9, message: 'x' });
    assert.equal(bad.status, 400);
    const log = await readFile(join(appDataOf(k), 'logs', 'session.log'), 'utf8');
    for (const [, message, level] of cases) {
      assert.match(log, new RegExp(`^\\[\\d{4}-\\d{2}-\\d{2}\\]\\[\\d{2}:\\d{2}:\\d{2}\\]\\[webview\\]\\[${level}\\] ${message}$`, 'm'));
    }
    assert.doesNotMatch(log, /debug line/);
  } finally {
    await k.stop();
  }
});
