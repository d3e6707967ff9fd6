// The PO-33 engine client and the app-data file layer, run inside the served page
// against the real binary: every command shape the client sends reaches its command,
// the staged road works as on Android, and files land in the app-data folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { binaryPath, findFiles, launchApp, openFirstScreen } from './harness.mjs';
import { bundleForPage } from './pageBundle.mjs';

const T = { timeout: 180000 };
const GEN = join(dirname(binaryPath()), 'native', 'vorlig', 'vorlig_gen_backup');
let dir;
let app;
const fx = {};

// Recordings of one backup: whole, cut short, with a dropout; the generator writes
// 32-bit float stereo WAVs with a 44-byte header.
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'po33-engine-e2e-'));
  const make = (name, args) => {
    const wav = join(dir, `${name}.wav`);
    const body = join(dir, `${name}.bin`);
    execFileSync(GEN, ['--bytes', '6000', '--sounds', '2', '--patterns', '2', ...args, wav, body]);
    fx[name] = { wav: readFileSync(wav).toString('base64'), body: readFileSync(body).toString('base64') };
  };
  make('full', []);
  make('cut', ['--take-seed', '2', '--end', '4000']);
  make('dropout', ['--take-seed', '3', '--dropout', '1000:800']);
  // Takes of one 44.1 kHz backup silent at 25 % and late in the body, some with long
  // silence after the backup (a take stopped by hand well after the end).
  const take = (name, dropout, tailSecs, seed) => {
    const wav = join(dir, `${name}.wav`);
    const body = join(dir, `${name}.bin`);
    execFileSync(GEN, ['--rate', '44100', '--bytes', '24000', '--sounds', '2', '--patterns', '2', '--take-seed', String(seed),
      '--dropout', dropout, wav, body]);
    let bytes = readFileSync(wav);
    // 32-bit float stereo after a 44-byte header: silence appended, sizes put right.
    bytes = Buffer.concat([bytes, Buffer.alloc(Math.round(tailSecs * 44100) * 8)]);
    bytes.writeUInt32LE(bytes.length - 8, 4);
    bytes.writeUInt32LE(bytes.length - 44, 40);
    fx[name] = { wav: bytes.toString('base64'), body: readFileSync(body).toString('base64') };
  };
  take('early', '6000:1500', 0, 7);
  take('late72', '17280:1500', 0, 8);
  take('late88', '21000:1500', 6, 9);
  take('earlyTail', '6000:1500', 8, 10);
  // Silent for 69 % of the body, then the only carrier of what 'lateLoss' loses.
  take('longSilence', '1000:16500', 0, 11);
  take('lateLoss', '21000:1500', 0, 12);
  const script = await bundleForPage(`
    export * as engine from 'po33/engine/index.ts';
    export { nativeAppDataFiles } from 'po33/store/appDataFiles.ts';
    export { overrideTransport, currentTransport } from '@kestrine/native';
  `, '__po33');
  app = await launchApp();
  await openFirstScreen(app);
  await app.page.evaluate(`${script}\n;window.__po33 = __po33;`);
  await app.page.evaluate((fixtures) => {
    const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    window.fx = Object.fromEntries(Object.entries(fixtures).map(([k, v]) => [k, { wav: bytes(v.wav), body: bytes(v.body) }]));
    window.same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
    // The generator's float WAV as two channels.
    window.channels = (wav) => {
      const f = new Float32Array(wav.slice(44).buffer);
      const left = new Float32Array(f.length / 2);
      const right = new Float32Array(f.length / 2);
      for (let i = 0; i < left.length; i++) { left[i] = f[2 * i]; right[i] = f[2 * i + 1]; }
      return { left, right };
    };
    window.errorOf = (p) => p.then(() => null, (e) => ({ name: e.name, code: e.code, detail: e.detail, take: e.take }));
  }, fx);
});
after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

test('a whole recording decodes through po33_decode_wav and po33_decode_take', T, async () => {
  const r = await app.page.evaluate(async () => {
    const { engine } = window.__po33;
    const wav = await engine.decodeBackupWav(fx.full.wav);
    const take = await engine.decodeTakeWav(fx.full.wav);
    return {
      wavBody: same(wav.rawBody, fx.full.body), takeBody: same(take.rawBody, fx.full.body),
      rate: wav.report.sampleRate, objectsOk: wav.inspection.objectsOk, merge: 'merge' in take,
      sounds: wav.inspection.sounds.map((s) => s.index),
    };
  });
  assert.deepEqual(r, { wavBody: true, takeBody: true, rate: 48000, objectsOk: true, merge: false, sounds: [0, 1] });
});

test('the client\'s own 24-bit stereo WAV of a take decodes to the same body', T, async () => {
  const r = await app.page.evaluate(async () => {
    const { engine } = window.__po33;
    const { left, right } = channels(fx.full.wav);
    const wav = engine.encodeStereoWav(left, right, 48000);
    const decoded = await engine.decodeTakeWav(wav);
    return { channels: engine.wavChannelCount(wav), body: same(decoded.rawBody, fx.full.body), frames: decoded.report.frames, want: left.length };
  });
  assert.deepEqual({ ...r, want: undefined }, { channels: 2, body: true, frames: r.want, want: undefined });
});

test('takes silent early and late in the body, or for most of it, merge, with or without long silence after the backup', T, async () => {
  const r = await app.page.evaluate(async () => {
    const { engine } = window.__po33;
    const out = [];
    for (const [a, b] of [['early', 'late72'], ['early', 'late88'], ['earlyTail', 'late88'], ['late88', 'earlyTail'], ['lateLoss', 'longSilence']]) {
      const first = await errorOf(engine.decodeTakeWav(fx[a].wav));
      const merged = await engine.decodeTakeWav(fx[b].wav, [first.take]).catch((e) => ({ error: `${e.code}: ${e.detail}` }));
      if (merged.merge) await engine.discardTakes(merged.merge.takes);
      out.push(merged.error ?? `${merged.merge.takes.length} takes, body ${same(merged.rawBody, fx[b].body)}`);
    }
    return out;
  });
  assert.deepEqual(r, Array(5).fill('2 takes, body true'));
});

test('kept takes: a damaged take keeps its id in the error, the next names it and merges, discard releases them', T, async () => {
  const r = await app.page.evaluate(async () => {
    const { engine } = window.__po33;
    const first = await errorOf(engine.decodeTakeWav(fx.cut.wav));
    const merged = await engine.decodeTakeWav(fx.dropout.wav, [first.take]);
    await engine.discardTakes(merged.merge.takes);
    const gone = await errorOf(engine.decodeTakeWav(fx.cut.wav, [first.take]));
    return { first, merge: merged.merge.takes.length, body: same(merged.rawBody, fx.dropout.body), gone };
  });
  assert.equal(r.first.name, 'Po33Error');
  assert.equal(r.first.code, 'body-invalid');
  assert.equal(typeof r.first.take, 'number');
  assert.equal(r.merge, 2);
  assert.equal(r.body, true);
  assert.deepEqual(r.gone, { name: 'Po33Error', code: 'take-missing', detail: `take ${r.first.take} is no longer kept`, take: r.gone.take });
});

test('inspection, sound export and object bytes reach their commands with their headers', T, async () => {
  const r = await app.page.evaluate(async () => {
    const { engine } = window.__po33;
    const inspection = await engine.inspectRawBody(fx.full.body);
    const wav = await engine.exportSoundWav(fx.full.body, inspection.sounds[0].index);
    const pattern = await engine.objectBytes(fx.full.body, 'pattern', inspection.patterns[1].index);
    const sound = await engine.objectBytes(fx.full.body, 'sound', inspection.sounds[0].index);
    return {
      packets: inspection.packetCount > 0, bodyBytes: inspection.bodyBytes,
      wavRate: new DataView(wav.buffer, wav.byteOffset).getUint32(24, true),
      patternBytes: pattern.length, patternSize: inspection.patterns[1].bytes,
      soundBytes: sound.length, soundSize: inspection.sounds[0].bytes,
      missing: await errorOf(engine.objectBytes(fx.full.body, 'sound', 200)),
      notWav: await errorOf(engine.decodeBackupWav(fx.full.body)),
    };
  });
  assert.equal(r.packets, true);
  assert.equal(r.bodyBytes, Buffer.from(fx.full.body, 'base64').length);
  assert.equal(r.wavRate, 23438);
  assert.equal(r.patternBytes, r.patternSize);
  assert.equal(r.soundBytes, r.soundSize);
  assert.deepEqual(r.missing, { name: 'Po33Error', code: 'not-populated', detail: 'that object is not in this backup', take: undefined });
  assert.deepEqual(r.notWav, { name: 'Po33Error', code: 'not-wav', detail: 'not a RIFF/WAVE file', take: undefined });
});

test('backup detection: a mono WAV without a native call, a stereo backup decoded', T, async () => {
  const r = await app.page.evaluate(async () => {
    const { engine } = window.__po33;
    const mono = fx.full.wav.slice();
    new DataView(mono.buffer).setUint16(22, 1, true);
    return { mono: await engine.detectPo33(mono), stereo: same((await engine.detectPo33(fx.full.wav)).rawBody, fx.full.body) };
  });
  assert.deepEqual(r, { mono: null, stereo: true });
});

test('the staged road of Android: pieces through the upload commands, then the command names the upload', T, async () => {
  const r = await app.page.evaluate(async () => {
    const { engine, overrideTransport, currentTransport } = window.__po33;
    const transport = currentTransport();
    overrideTransport({ ...transport, platform: 'android' });
    engine.upload.chunkBytes = 100_000;
    const plainFetch = window.fetch;
    const commands = [];
    window.fetch = (url, init) => {
      commands.push([decodeURIComponent(String(url).split('/').pop()), init.headers['Content-Type']]);
      return plainFetch(url, init);
    };
    try {
      const decoded = await engine.decodeTakeWav(fx.full.wav, []);
      const inspection = await engine.inspectRawBody(fx.full.body);
      const failed = await errorOf(engine.decodeBackupWav(fx.full.body));
      return { body: same(decoded.rawBody, fx.full.body), packets: inspection.packetCount, failed, commands, wavBytes: fx.full.wav.length };
    } finally {
      window.fetch = plainFetch;
      overrideTransport(transport);
      engine.upload.chunkBytes = 3_145_728;
    }
  });
  assert.equal(r.body, true);
  assert.ok(r.packets > 0);
  const pieces = Math.ceil(r.wavBytes / 100_000);
  assert.ok(pieces > 1);
  // Nothing went as a raw body: every request is JSON, the take's pieces in order.
  assert.deepEqual(r.commands.slice(0, pieces + 2), [
    ['po33_upload_begin', 'application/json'],
    ...Array.from({ length: pieces }, () => ['po33_upload_chunk', 'application/json']),
    ['po33_decode_take', 'application/json'],
  ]);
  assert.ok(r.commands.every(([, type]) => type === 'application/json'));
  assert.deepEqual(r.failed, { name: 'Po33Error', code: 'not-wav', detail: 'not a RIFF/WAVE file', take: undefined });
});

test('app-data files: written in pieces into po33-backups, read back, removed', T, async () => {
  const r = await app.page.evaluate(async () => {
    const files = window.__po33.nativeAppDataFiles;
    const bytes = Uint8Array.from({ length: 2_500_001 }, (_, i) => (i * 31) & 0xff);
    await files.write('po33-backups/e2e-1', 'raw-body.bin', bytes);
    const back = await files.read('po33-backups/e2e-1', 'raw-body.bin');
    return { same: same(back, bytes) };
  });
  assert.deepEqual(r, { same: true });
  const [onDisk] = findFiles(app.profile.dir, 'raw-body.bin').filter((p) => p.includes(join('po33-backups', 'e2e-1')));
  assert.ok(onDisk, 'the file sits under the app-data folder');
  assert.equal(readFileSync(onDisk).length, 2_500_001);
  const outside = await app.page.evaluate(async () => {
    const files = window.__po33.nativeAppDataFiles;
    await files.removeDir('po33-backups/e2e-1');
    return files.write('library', 'x.bin', new Uint8Array(1)).then(() => 'written', (e) => e.message);
  });
  assert.match(outside, /forbidden path/);
  assert.deepEqual(findFiles(app.profile.dir, 'raw-body.bin').filter((p) => p.includes('e2e-1')), []);
});
