// The PO-32 client as the page ships it, over loopback to the real binary: each call
// reaches its native command with the argument shapes the command reads, raw PCM replies
// arrive as samples, and exported WAVs land in Downloads as new files that decode back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startKestrine } from './harness.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';

let k;
let client;
let kit;
let services;

before(async () => {
  k = await startKestrine();
  // A fresh account: no Downloads folder until the first export makes one.
  globalThis.__KESTRINE__ = { transport: 'loopback', invokeKey: k.key, ipcBase: `${k.base}ipc/` };
  client = await importUiModule('po32/client/index.ts');
  kit = await importUiModule('po32/kit/index.ts');
  services = await importUiModule('packages/app-services/src/index.ts');
});
after(async () => {
  delete globalThis.__KESTRINE__;
  await k?.stop();
});

const peak = (s) => s.reduce((m, x) => Math.max(m, Math.abs(x)), 0);

function wavSamples(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  assert.equal(new TextDecoder().decode(bytes.subarray(0, 4)), 'RIFF');
  assert.equal(view.getUint32(24, true), 44100);
  const n = view.getUint32(40, true) / 2;
  return Array.from({ length: n }, (_, i) => view.getInt16(44 + 2 * i, true) / 32768);
}

test('synthHit answers one trimmed hit at 44.1 kHz; a bad velocity fails with the native text', async () => {
  const [kick] = kit.houseKitSounds();
  const hit = await client.po32Client.synthHit(kick.left);
  assert.ok(hit instanceof Float32Array);
  assert.ok(hit.length > 1000 && hit.length <= 441000, String(hit.length));
  assert.equal(hit[hit.length - 1], 0);
  assert.ok(peak(hit) > 0.05);
  const loud = await client.po32Client.synthHit(kick.left, 127);
  assert.ok(peak(loud) >= peak(hit));
  await assert.rejects(client.po32Client.synthHit(kick.left, 128), { message: 'velocity out of range (0..127)' });
});

test('a House Kit render decodes back to its 32 patches', async () => {
  const instruments = kit.houseKitSounds().map((s) => ({ instrument: s.instrument, left: s.left, right: s.right }));
  const audio = await client.po32Client.renderKit(instruments);
  assert.equal(audio.length, 522777);
  const withMorph = await client.po32Client.renderKit(instruments.map((i) => ({ ...i, morph: 0.5 })));
  assert.equal(withMorph.length, 555652);
  const decoded = await client.po32Client.decodeTransfer(audio);
  assert.equal(decoded.done, true);
  assert.equal(decoded.recovery, null);
  assert.deepEqual(decoded.patches.map((p) => `${p.instrument}:${p.side}`),
    instruments.flatMap((i) => [`${i.instrument}:0`, `${i.instrument}:1`]));
  assert.ok(Math.abs(decoded.patches[0].params.oscFreq - instruments[0].left.oscFreq) < 0.01);
});

test('renderInstrument, renderPattern and renderSnapshot reach their commands', async () => {
  const [kick, snare] = kit.houseKitSounds();
  assert.ok((await client.po32Client.renderInstrument(1, kick.left, kick.right)).length > 0);
  await assert.rejects(client.po32Client.renderInstrument(17, kick.left, kick.right), { message: 'instrument out of range (1..16)' });
  const pattern = await client.po32Client.renderPattern([{ step: 0, instrument: 1, fillRate: 1, accent: true }], 4, 124, 0, null);
  const decoded = await client.po32Client.decodeTransfer(pattern);
  assert.equal(decoded.patterns[0].patternNumber, 4);
  assert.deepEqual(decoded.state.patternNumbers, [4]);
  await assert.rejects(
    client.po32Client.renderPattern([{ step: 3, instrument: 1, fillRate: 1, accent: false }, { step: 3, instrument: 5, fillRate: 1, accent: false }], 0, 120, 0),
    { message: 'two sounds in lane 1 on step 3 (lane is monophonic)' });
  const snapshot = await client.po32Client.renderSnapshot(
    [{ instrument: 1, left: kick.left, right: kick.right, morph: 0.25 }, { instrument: 3, left: snare.left, right: snare.right }],
    [{ patternNumber: 2, steps: [] }], 124, 3, [2, 2]);
  const back = await client.po32Client.decodeTakes([{ samples: snapshot }, { samples: snapshot, sampleRate: 44100 }]);
  assert.equal(typeof back.outcome, 'string');
  assert.deepEqual(back.decode.state.patternNumbers, [2, 2]);
  assert.equal(back.decode.state.swingTimes12, 3);
});

test('parseMtdrum answers Params by name', async () => {
  const params = await client.po32Client.parseMtdrum('OscFreq: 20000Hz\nMix: 100%\n');
  assert.equal(params.oscFreq, 1);
  assert.equal(params.mix, 0);
  assert.deepEqual(Object.keys(params), [...client.PARAM_KEYS]);
  await assert.rejects(client.po32Client.parseMtdrum('nothing here'), { message: 'mtdrum parse failed (status -5)' });
});

test('exported transfer WAVs are new files in Downloads, made for the owner only, and decode back', async () => {
  assert.equal(existsSync(join(k.dir, 'Downloads')), false);
  const [kick] = kit.houseKitSounds();
  const audio = await client.po32Client.renderInstrument(1, kick.left, kick.right);
  const first = await services.saveTransferWav(audio, 'po32-inst-1.wav');
  const second = await services.saveTransferWav(audio, 'po32-inst-1.wav');
  const downloads = first.receipt.match(/ to (.*)\. Play/)[1];
  assert.match(first.receipt, /^Saved po32-inst-1\.wav to .*Downloads\. Play it into the PO-32 in receive mode \(acc \+ sound\)\.$/);
  assert.match(second.receipt, /^Saved po32-inst-1 \(2\)\.wav to /);
  assert.equal(downloads, join(k.dir, 'Downloads'));
  assert.equal(statSync(downloads).mode & 0o777, 0o700);
  const one = new Uint8Array(readFileSync(join(downloads, 'po32-inst-1.wav')));
  const two = new Uint8Array(readFileSync(join(downloads, 'po32-inst-1 (2).wav')));
  assert.deepEqual(one, two);
  assert.equal(one.length, 44 + 2 * audio.length);
  const decoded = await client.po32Client.decodeTransfer(wavSamples(one));
  assert.equal(decoded.done, true);
  assert.deepEqual(decoded.patches.map((p) => p.instrument), [1, 1]);
  await assert.rejects(services.saveFile(new Blob(['x']), '../po32-kit.wav'), /isn't a usable file name/);
  assert.equal(existsSync(join(downloads, '..', 'po32-kit.wav')), false);
});
