// The capability check and the file and address scopes, through the real binary: what
// the page may call, where the file-system and opener plugins may reach, and the paths
// the user picked in a dialog (answered by the test stand-in's queue).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, readdir, rm, symlink, writeFile, appendFile, lstat, truncate } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invoke, startKestrine } from './harness.mjs';

const ACL = (key) => `Command ${key} not allowed by ACL`;

async function withScopedKestrine(fn) {
  const side = await mkdtemp(join(tmpdir(), 'kestrine-acl-'));
  const queue = join(side, 'dialog-queue');
  const opened = join(side, 'opened');
  await writeFile(queue, '');
  const saved = { q: process.env.KESTRINE_TEST_DIALOG_QUEUE, o: process.env.KESTRINE_TEST_OPENER_LOG };
  process.env.KESTRINE_TEST_DIALOG_QUEUE = queue;
  process.env.KESTRINE_TEST_OPENER_LOG = opened;
  const k = await startKestrine();
  process.env.KESTRINE_TEST_DIALOG_QUEUE = saved.q ?? '';
  process.env.KESTRINE_TEST_OPENER_LOG = saved.o ?? '';
  const appData = join(k.dir, 'data', 'com.fenwright.kestrine');
  const dirs = {
    appData,
    kits: join(appData, 'po33-kits'),
    backups: join(appData, 'po33-backups'),
    log: join(appData, 'logs'),
    web: join(appData, 'EBWebView'),
    down: join(k.dir, 'Downloads'),
    docs: join(k.dir, 'Documents'),
  };
  // A small tree: granted folders, a folder outside every scope, and a link that leads
  // out of a granted folder into it.
  for (const d of [join(dirs.kits, 'kit1'), dirs.backups, join(appData, 'library'), dirs.log, join(dirs.web, 'Local'),
    join(dirs.down, 'sub'), join(dirs.docs, 'Picked')]) {
    await mkdir(d, { recursive: true });
  }
  await writeFile(join(dirs.kits, 'kit1', 'a.bin'), Buffer.from([1, 2, 3]));
  await writeFile(join(appData, 'library', 'secret.json'), '{"secret":true}');
  await writeFile(join(dirs.log, 'session.log'), 'line\n');
  await writeFile(join(dirs.log, 'session_2020-01-01_00-00-00.log'), 'old\n');
  await writeFile(join(dirs.web, 'Local', 'state'), 'x');
  await writeFile(join(dirs.down, 'x.mtpreset'), 'p');
  await writeFile(join(dirs.down, 'x.txt'), 't');
  for (const name of ['po33-kit-for-corvel.zip', 'po33-kit-for-corvel (2).zip', 'po33-kit-for-tamsworth.zip']) {
    await writeFile(join(dirs.down, name), 'z');
  }
  await writeFile(join(dirs.down, 'sub', 'y.mtpreset'), 'p');
  await symlink(join(appData, 'library'), join(dirs.kits, 'escape'));
  const ctx = {
    k,
    dirs,
    call: (name, body = {}) => invoke(k, name, body),
    answerDialog: (answer) => appendFile(queue, JSON.stringify(answer) + '\n'),
    opened: async () => (existsSync(opened) ? (await readFile(opened, 'utf8')).split('\n').filter(Boolean) : []),
  };
  try {
    await fn(ctx);
  } finally {
    await k.stop();
    await rm(side, { recursive: true, force: true });
  }
}

const forbidden = (path) => `forbidden path: ${path}`;
const text = (s) => Buffer.from(s).toString('hex');

test('the capability decides first, then the plugin, then the command; application commands skip it', async () => {
  await withScopedKestrine(async ({ call }) => {
    const cases = [
      ['plugin:fs|copy_file', {}, 400, ACL('plugin:fs|copy_file')],
      ['plugin:fs|read_text_file', { path: '/etc/hostname' }, 400, ACL('plugin:fs|read_text_file')],
      ['plugin:fs|stat', { path: '/' }, 400, ACL('plugin:fs|stat')],
      ['plugin:fenwright-review|request_review', {}, 400, ACL('plugin:fenwright-review|request_review')],
      ['plugin:deep-link|register', {}, 400, ACL('plugin:deep-link|register')],
      ['plugin:window-state|save_window_state', {}, 400, ACL('plugin:window-state|save_window_state')],
      ['plugin:nowhere|thing', {}, 400, ACL('plugin:nowhere|thing')],
      // Granted, but no plugin of that name is registered.
      ['plugin:menu|new', {}, 400, 'plugin menu not found'],
      // Granted and registered: the plugin checks its own arguments.
      ['plugin:http|fetch', {}, 400, 'invalid args `url` for command `fetch`: expected a text'],
      ['plugin:os|os_type', {}, 200, 'linux'],
      ['plugin:os|platform', {}, 200, 'linux'],
      ['plugin:app|identifier', {}, 200, 'com.fenwright.kestrine'],
      ['plugin:deep-link|get_current', {}, 200, null],
      ['plugin:notification|is_permission_granted', {}, 200, true],
      ['plugin:window|is_minimized', { label: 'main' }, 200, false],
      ['plugin:window|set_decorations', { label: 'main', value: false }, 200, null],
      ['process_file', { filepath: '' }, 200, 'File received ok'],
    ];
    for (const [name, body, status, want] of cases) {
      const r = await call(name, body);
      assert.equal(r.status, status, `${name}: ${r.text}`);
      assert.deepEqual(r.json, want, name);
    }
  });
});

test('file-system scopes: globs, deny list, "..", links out of a scope, and picked paths', async () => {
  await withScopedKestrine(async ({ k, call, dirs, answerDialog }) => {
    const { kits, log, down, docs, appData, web } = dirs;
    const bytes = (hex) => ({ hex });
    const cases = [
      // [what, command, args, want: true (200), {hex}, or the error text]
      ['granted file under "**"', 'read_file', { path: join(kits, 'kit1', 'a.bin') }, bytes('010203')],
      ['granted folder listing', 'exists', { path: kits }, true],
      ['missing file inside the scope', 'exists', { path: join(kits, 'none') }, false],
      ['folder outside every scope', 'exists', { path: join(appData, 'library') }, forbidden(join(appData, 'library'))],
      ['".." out of a granted folder', 'read_file', { path: `${kits}/../library/secret.json` },
        forbidden(`${kits}/../library/secret.json`)],
      ['"." and doubled separators are normalised', 'read_file', { path: `${kits}/./kit1//a.bin` }, bytes('010203')],
      ['link leading out of the scope', 'read_file', { path: join(kits, 'escape', 'secret.json') },
        forbidden(join(kits, 'escape', 'secret.json'))],
      ['relative path', 'exists', { path: 'po33-kits' }, forbidden('po33-kits')],
      ['"*" allows a file directly in Downloads', 'write_file', { path: join(down, 'new.txt'), data: [104, 105] }, true],
      ['"*" stops at a separator', 'write_file', { path: join(down, 'sub', 'new.txt'), data: [1] },
        forbidden(join(down, 'sub', 'new.txt'))],
      ['remove a preset in Downloads', 'remove', { path: join(down, 'x.mtpreset') }, true],
      ['remove another file in Downloads', 'remove', { path: join(down, 'x.txt') }, forbidden(join(down, 'x.txt'))],
      ['remove a partial kit archive', 'remove', { path: join(down, 'po33-kit-for-corvel.zip') }, true],
      ['remove a numbered kit archive', 'remove', { path: join(down, 'po33-kit-for-corvel (2).zip') }, true],
      ['remove an archive of another name', 'remove', { path: join(down, 'po33-kit-for-tamsworth.zip') },
        forbidden(join(down, 'po33-kit-for-tamsworth.zip'))],
      ['remove a preset in a Downloads subfolder', 'remove', { path: join(down, 'sub', 'y.mtpreset') },
        forbidden(join(down, 'sub', 'y.mtpreset'))],
      ['list the log folder', 'read_dir', { path: log }, true],
      ['read a log file', 'read_file', { path: join(log, 'session.log') }, forbidden(join(log, 'session.log'))],
      ['remove a rotated log', 'remove', { path: join(log, 'session_2020-01-01_00-00-00.log') }, true],
      ['remove the live log', 'remove', { path: join(log, 'session.log') }, forbidden(join(log, 'session.log'))],
      ['create the documents folder', 'mkdir', { path: join(docs, 'Kestrine'), options: { recursive: true } }, true],
      ['write into the documents folder', 'write_file', { path: join(docs, 'Kestrine', 'a.txt'), data: [1] },
        forbidden(join(docs, 'Kestrine', 'a.txt'))],
    ];
    const run = async (cases) => {
      for (const [what, command, args, want] of cases) {
        const r = await call(`plugin:fs|${command}`, args);
        if (typeof want === 'string') {
          assert.equal(r.status, 400, `${what}: ${r.text}`);
          assert.equal(r.json, want, what);
        } else {
          assert.equal(r.status, 200, `${what}: ${r.text}`);
          if (want?.hex) assert.equal(Buffer.from(r.bytes).toString('hex'), want.hex, what);
          else if (typeof want === 'boolean' && command === 'exists') assert.equal(r.json, want, what);
        }
      }
    };
    await run(cases);
    assert.equal(await readFile(join(down, 'new.txt'), 'utf8'), 'hi');

    // Raw bodies: write_file names its path in a header; open hands out an id that write
    // and close use. Both stay inside the same scope.
    const rawPath = join(down, 'raw.bin');
    const raw = await invoke(k, 'plugin:fs|write_file', new Uint8Array([0, 255, 7]), {
      headers: { path: encodeURIComponent(rawPath) },
    });
    assert.equal(raw.status, 200, raw.text);
    assert.equal((await readFile(rawPath)).toString('hex'), '00ff07');
    const outside = await invoke(k, 'plugin:fs|write_file', new Uint8Array([1]), {
      headers: { path: encodeURIComponent(join(appData, 'library', 'x')) },
    });
    assert.equal(outside.json, forbidden(join(appData, 'library', 'x')));
    const rid = (await call('plugin:fs|open', { path: join(down, 'opened.bin'), options: { write: true, create: true } })).json;
    assert.equal(typeof rid, 'number');
    const wrote = await invoke(k, 'plugin:fs|write', new Uint8Array([9, 8]), { headers: { rid: String(rid) } });
    assert.equal(wrote.json, 2, wrote.text);
    assert.equal((await call('plugin:resources|close', { rid })).status, 200);
    assert.equal((await readFile(join(down, 'opened.bin'))).toString('hex'), '0908');
    const late = await invoke(k, 'plugin:fs|write', new Uint8Array([1]), { headers: { rid: String(rid) } });
    assert.equal(late.json, `resource id ${rid} is invalid`);
    assert.ok(existsSync(join(docs, 'Kestrine')));

    // Paths picked in a dialog join the scope for the run; the deny list still holds.
    const picked = join(down, 'sub', 'picked.txt');
    const folder = join(docs, 'Picked');
    const webFile = join(web, 'Local', 'state');
    await answerDialog(picked);
    await answerDialog(folder);
    await answerDialog(webFile);
    await answerDialog(null);
    assert.deepEqual((await call('plugin:dialog|save', { options: { defaultPath: picked } })).json, picked);
    assert.deepEqual(
      (await call('plugin:dialog|open', { options: { directory: true, recursive: true } })).json,
      folder,
    );
    assert.deepEqual((await call('plugin:dialog|open', { options: {} })).json, webFile);
    assert.equal((await call('plugin:dialog|open', { options: {} })).json, null, 'a cancelled dialog answers null');
    await run([
      ['the file picked in a save dialog', 'write_file', { path: picked, data: [111, 107] }, true],
      ['its neighbour was not picked', 'write_file', { path: join(down, 'sub', 'other.txt'), data: [1] },
        forbidden(join(down, 'sub', 'other.txt'))],
      ['inside a folder picked recursively', 'write_file', { path: join(folder, 'b.txt'), data: [1] }, true],
      ['the web view data stays denied though picked', 'read_file', { path: webFile }, forbidden(webFile)],
      ['"..", even from a picked folder', 'read_file', { path: `${folder}/../../Downloads/x.txt` },
        forbidden(`${folder}/../../Downloads/x.txt`)],
    ]);
    assert.equal(await readFile(picked, 'utf8'), 'ok');
  });
});

test('the opener opens granted addresses and Downloads paths, and nothing else', async () => {
  await withScopedKestrine(async ({ call, dirs, opened }) => {
    const inDownloads = join(dirs.down, 'x.txt');
    const cases = [
      ['open_url', { url: 'https://fenwright.com/help' }, null],
      ['open_url', { url: 'http://example.com/' }, null],
      ['open_url', { url: 'mailto:help@fenwright.com' }, null],
      ['open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
      ['open_url', { url: 'javascript:alert(1)' }, 'Not allowed to open url javascript:alert(1)'],
      ['open_url', { url: 'https://fenwright.com/', with: 'sh' }, 'opening with a named program is not supported'],
      ['open_path', { path: inDownloads }, null],
      ['open_path', { path: join(dirs.kits, 'kit1', 'a.bin') }, `Not allowed to open path ${join(dirs.kits, 'kit1', 'a.bin')}`],
      ['open_path', { path: `${dirs.down}/../Documents` }, `Not allowed to open path ${dirs.down}/../Documents`],
    ];
    for (const [command, args, error] of cases) {
      const r = await call(`plugin:opener|${command}`, args);
      assert.equal(r.status, error === null ? 200 : 400, `${command} ${JSON.stringify(args)}: ${r.text}`);
      if (error !== null) assert.equal(r.json, error);
    }
    assert.deepEqual(await opened(), [
      'https://fenwright.com/help',
      'http://example.com/',
      'mailto:help@fenwright.com',
      inDownloads,
    ]);
  });
});

test('the application file commands read only what the fs plugin may; files the user picked count', async () => {
  await withScopedKestrine(async ({ k, call, dirs, answerDialog }) => {
    const { kits, appData, docs } = dirs;
    await writeFile(join(kits, 'kit1', 'kick.wav'), 'w');
    await writeFile(join(appData, 'library', 'hidden.wav'), 'w');
    await mkdir(join(docs, 'Picked', 'deep'), { recursive: true });
    await writeFile(join(docs, 'Picked', 'deep', 'p.flac'), 'f');
    await writeFile(join(docs, 'loose.wav'), 'l');
    // One byte past the limit, sparse: nothing is written to disk.
    await writeFile(join(kits, 'big.bin'), '');
    await truncate(join(kits, 'big.bin'), 64 * 1024 * 1024 + 1);
    const bytesCases = [
      ['a file in a granted folder', join(kits, 'kit1', 'a.bin'), 200, [1, 2, 3]],
      ['a system file', '/etc/hostname', 400, forbidden('/etc/hostname')],
      ["the invoke key's own file", k.keyFile, 400, forbidden(k.keyFile)],
      ['through a link out of the granted folder', join(kits, 'escape', 'secret.json'), 400,
        forbidden(join(kits, 'escape', 'secret.json'))],
      ['a relative path', 'x.bin', 400, forbidden('x.bin')],
      ['over the size limit', join(kits, 'big.bin'), 400,
        `Failed to read file '${join(kits, 'big.bin')}': the file is larger than 64 MiB`],
    ];
    for (const [what, path, status, answer] of bytesCases) {
      const r = await call('read_file_bytes', { path });
      assert.equal(r.status, status, `${what}: ${r.text}`);
      assert.deepEqual(r.json, answer, what);
    }
    const listCases = [
      ['a system folder', ['/usr/share'], 400, forbidden('/usr/share')],
      ['one path out of scope refuses all', [kits, docs], 400, forbidden(docs)],
      // The link into the library folder is skipped, as a file of another kind would be.
      ['a granted folder, its link out skipped', [kits], 200, [join(kits, 'kit1', 'kick.wav')]],
    ];
    const runList = async (cases) => {
      for (const [what, paths, status, answer] of cases) {
        const r = await call('get_audio_files_from_paths', { paths });
        assert.equal(r.status, status, `${what}: ${r.text}`);
        assert.deepEqual(r.json, answer, what);
      }
    };
    await runList(listCases);
    // A folder picked in a dialog may be listed, and its files read, for the run.
    await answerDialog(join(docs, 'Picked'));
    assert.equal((await call('plugin:dialog|open', { options: { directory: true, recursive: true } })).status, 200);
    await runList([
      ['the picked folder', [join(docs, 'Picked')], 200, [join(docs, 'Picked', 'deep', 'p.flac')]],
      ['its neighbour', [join(docs, 'loose.wav')], 400, forbidden(join(docs, 'loose.wav'))],
    ]);
    assert.deepEqual((await call('read_file_bytes', { path: join(docs, 'Picked', 'deep', 'p.flac') })).json, [102]);
  });
});

test('writes never follow a link out of a scope; NUL and impossible names are invalid paths', async () => {
  await withScopedKestrine(async ({ k, call, dirs }) => {
    const { down, backups } = dirs;
    const outsideDir = await mkdtemp(join(tmpdir(), 'kestrine-outside-'));
    try {
      const target = (n) => join(outsideDir, n);
      await symlink(target('via-write.txt'), join(down, 'planted.txt'));
      await symlink(target('via-open.txt'), join(backups, 'planted.bin'));
      await symlink(target('via-raw.txt'), join(down, 'planted-raw.txt'));
      await writeFile(target('existing.txt'), 'keep');
      await symlink(target('existing.txt'), join(down, 'to-existing.txt'));

      const w = await call('plugin:fs|write_file', { path: join(down, 'planted.txt'), data: [104, 105] });
      assert.equal(w.status, 200, w.text);
      // The link was replaced by the file; nothing was made where it pointed.
      assert.equal(await readFile(join(down, 'planted.txt'), 'utf8'), 'hi');
      assert.equal((await lstat(join(down, 'planted.txt'))).isSymbolicLink(), false);
      const raw = await invoke(k, 'plugin:fs|write_file', new Uint8Array([1]), {
        headers: { path: encodeURIComponent(join(down, 'planted-raw.txt')), options: encodeURIComponent('{"append":true}') },
      });
      assert.equal(raw.status, 400, 'appending through a link is refused');
      assert.match(raw.json, /symbolic links/);
      const o = await call('plugin:fs|open', { path: join(backups, 'planted.bin'), options: { write: true, create: true } });
      assert.equal(o.status, 400, o.text);
      assert.match(o.json, /^failed to open file at path: .* with error: Too many levels of symbolic links/);
      const e = await call('plugin:fs|write_file', { path: join(down, 'to-existing.txt'), data: [120] });
      assert.equal(e.json, forbidden(join(down, 'to-existing.txt')), 'a link to a file outside stays refused');
      assert.equal(await readFile(target('existing.txt'), 'utf8'), 'keep', 'the file the link named is untouched');
      assert.deepEqual((await readdir(outsideDir)).sort(), ['existing.txt']);

      const long = 'n'.repeat(256);
      const names = [
        ['a NUL in the name', join(down, 'a\u0000b.txt'), `invalid path: ${join(down, 'a\\0b.txt')}`],
        ['a name longer than the file system holds', join(down, long), `invalid path: ${join(down, long)}`],
      ];
      for (const [what, path, answer] of names) {
        for (const command of ['write_file', 'open', 'exists', 'remove']) {
          const r = await call(`plugin:fs|${command}`, { path, data: [1], options: { write: true, create: true } });
          assert.equal(r.status, 400, `${what} (${command}): ${r.text}`);
          assert.equal(r.json, answer, `${what} (${command})`);
        }
      }
      assert.equal(existsSync(join(down, 'a')), false, 'nothing was written under the name cut at the NUL');
    } finally {
      await rm(outsideDir, { recursive: true, force: true });
    }
  });
});
