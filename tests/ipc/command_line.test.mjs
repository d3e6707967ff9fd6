// The binary's own options answer without starting anything.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN } from './harness.mjs';

function runIn(args) {
  const dir = mkdtempSync(join(tmpdir(), 'kestrine-cli-'));
  try {
    const r = spawnSync(BIN, args, {
      encoding: 'utf8',
      timeout: 10000,
      env: { ...process.env, HOME: dir, XDG_DATA_HOME: join(dir, 'data'), XDG_CONFIG_HOME: join(dir, 'config'),
        XDG_CACHE_HOME: join(dir, 'cache'), XDG_RUNTIME_DIR: join(dir, 'run'), DISPLAY: '', WAYLAND_DISPLAY: '' },
    });
    return { ...r, left: readdirSync(dir) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('--version and --help print and exit 0 without starting the app', () => {
  for (const [args, expected] of [
    [['--version'], /^Kestrine 1\.4\.2\n$/],
    [['--help'], /--serve[\s\S]*--port N[\s\S]*--version[\s\S]*--help/],
  ]) {
    const r = runIn(args);
    assert.equal(r.status, 0, `${args}: ${r.stderr}`);
    assert.match(r.stdout, expected);
    // No log, library, lock or runtime folder was made.
    assert.deepEqual(r.left, [], `${args} left ${r.left}`);
  }
});

test('a bad option value, an unknown option or --port without --serve prints the usage and exits 2', () => {
  for (const args of [['--serve', '--port', 'x'], ['--bogus'], ['--serve', '--verbose'], ['--port', '8123']]) {
    const r = runIn(args);
    assert.equal(r.status, 2, `${args}`);
    assert.match(r.stderr, /^usage: kestrine/, `${args}`);
    assert.deepEqual(r.left, [], `${args} left ${r.left}`);
  }
});
