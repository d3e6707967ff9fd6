// Saving straight into the download folder from a home that may not have one: the folder
// is found as the desktop names it (user-dirs.dirs, else ~/Downloads), made for the owner
// only when missing, left as it is when there, and a failure to make it names the folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invoke, launch } from './harness.mjs';

const DOWNLOAD = 7;  // the page's base-directory number for Downloads

const mode = async (p) => (await stat(p)).mode & 0o777;

test('a file saved into Downloads finds or makes the folder the desktop names', async () => {
  const cases = [
    // [what, prepare(home), env(home), the folder expected, its mode afterwards]
    ['a fresh home without Downloads', async () => {}, () => ({}), (h) => join(h, 'Downloads'), 0o700],
    ['user-dirs.dirs names another folder (XDG_CONFIG_HOME honoured)', async (h) => {
      await mkdir(join(h, 'config'), { recursive: true });
      await writeFile(join(h, 'config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements/new"\n');
    }, () => ({}), (h) => join(h, 'Téléchargements', 'new'), 0o700],
    ['XDG_DOWNLOAD_DIR given when starting', async () => {}, (h) => ({ XDG_DOWNLOAD_DIR: join(h, 'exports') }),
      (h) => join(h, 'exports'), 0o700],
    ['an existing folder keeps its mode', async (h) => {
      await mkdir(join(h, 'Downloads'), { mode: 0o755 });
    }, () => ({}), (h) => join(h, 'Downloads'), 0o755],
  ];
  for (const [what, prepare, env, folderOf, wantMode] of cases) {
    const home = await mkdtemp(join(tmpdir(), 'kestrine-dl-'));
    try {
      await prepare(home);
      const k = await launch(home, env(home));
      try {
        const r = await invoke(k, 'plugin:fs|write_file', { path: 'a.wav', data: [1, 2, 3], options: { baseDir: DOWNLOAD, createNew: true } });
        assert.equal(r.status, 200, `${what}: ${r.text}`);
        const folder = folderOf(home);
        assert.deepEqual([...await readFile(join(folder, 'a.wav'))], [1, 2, 3], what);
        assert.equal(await mode(folder), wantMode, what);
        if (folder !== join(home, 'Downloads')) assert.equal(existsSync(join(home, 'Downloads')), false, what);
      } finally {
        await k.stop();
      }
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  }
});

test('a download folder that cannot be made fails the save with the folder named', async () => {
  const home = await mkdtemp(join(tmpdir(), 'kestrine-dl-'));
  try {
    await writeFile(join(home, 'Downloads'), 'a file where the folder should be');
    const k = await launch(home);
    try {
      const r = await invoke(k, 'plugin:fs|write_file', { path: 'a.wav', data: [1], options: { baseDir: DOWNLOAD } });
      assert.equal(r.status, 400);
      assert.equal(r.json, `failed to create the download folder ${join(home, 'Downloads')} with error: Not a directory (os error 20)`);
    } finally {
      await k.stop();
    }
  } finally {
    await rm(home, { recursive: true, force: true });
  }
});
