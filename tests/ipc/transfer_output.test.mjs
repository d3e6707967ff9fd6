// The transfers' output over loopback to the real binary: a served page plays its transfers
// itself, so no render is kept for it (its replies name no token); samples played on the
// output are heard whole at the sound server's monitor with no underflow; the plugin's refusals
// (a token not kept, no sound server, samples it cannot play, a transfer it does not know).
// The window's renders kept by token are the window suites' (send-load, studio).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invoke, launch } from './harness.mjs';
import { recordOutput, startPulse, killGroup, sleep } from '../window/harness.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';

let dir;
let pulse;
let k;
let env;
const play = (body, headers) => invoke(k, 'plugin:transfer-output|play', body, { headers });
const status = (id) => invoke(k, 'plugin:transfer-output|status', { id });

before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'kestrine-ipc-output-'));
  env = { ...process.env };
  pulse = await startPulse({ dir }, env);
  env.PULSE_SERVER = pulse.server;
  k = await launch(dir, { PULSE_SERVER: pulse.server });
});
after(async () => {
  await k?.stop();
  if (pulse) killGroup(pulse.pid);
  await rm(dir, { recursive: true, force: true });
});

async function untilEnded(id) {
  for (;;) {
    const s = await status(id);
    assert.equal(s.status, 200, s.text);
    if (s.json.state !== 'playing') return s.json;
    await sleep(200);
  }
}

test('served renders name no token, and a kit render played as samples is heard whole without an underflow', { timeout: 120000 }, async () => {
  const kit = await importUiModule('po32/kit/index.ts');
  const sounds = kit.houseKitSounds();
  const instruments = sounds.map((s) => ({ instrument: s.instrument, left: s.left, right: s.right }));
  const [one] = instruments;
  const renders = [
    ['po32_render_kit', { instruments, sampleRate: 44100 }],
    ['po32_render_instrument', { ...one, morph: null, sampleRate: 44100 }],
    ['po32_render_pattern', { steps: [[0, 1, 1, false]], patternNumber: 0, tempo: 120, swingTimes12: 0, morph: null, sampleRate: 44100 }],
    ['po32_render_snapshot', { instruments: [[1, one.left, one.right]], patterns: [], tempo: 120, swingTimes12: 0, patternChain: null, sampleRate: 44100 }],
  ];
  const replies = {};
  for (const [command, args] of renders) {
    const r = await invoke(k, command, args);
    assert.equal(r.status, 200, `${command}: ${r.text}`);
    assert.ok(r.bytes.length > 0 && r.bytes.length % 4 === 0, command);
    assert.equal(r.headers.get('transfer-output-token'), null, `${command} named a token`);
    replies[command] = r;
  }
  const rendered = replies.po32_render_kit;
  const samples = rendered.bytes.length / 4;
  const direct = await invoke(k, 'po32_decode_transfer', rendered.bytes, { headers: { 'po32-sample-rate': '44100' } });
  assert.equal(direct.json?.patches?.length, 32, direct.text.slice(0, 300));

  const output = await recordOutput({ env });
  const started = await play(rendered.bytes, { 'transfer-output-rate': '44100' });
  assert.equal(started.status, 200, started.text);
  assert.equal(started.json.duration, samples / 44100);
  const end = await untilEnded(started.json.id);
  await sleep(500);
  const recorded = await output.stop();
  assert.deepEqual(end, { state: 'ended', position: samples / 44100, duration: samples / 44100, underflows: 0 });
  const decoded = await invoke(k, 'po32_decode_transfer', new Uint8Array(recorded.buffer, recorded.byteOffset, recorded.byteLength), { headers: { 'po32-sample-rate': '44100' } });
  assert.equal(decoded.status, 200, decoded.text);
  assert.equal(decoded.json.done, true);
  assert.deepEqual(decoded.json.patches, direct.json.patches);
});

test('a stopped transfer stops at once and counts no gap; a later one replaces it', { timeout: 60000 }, async () => {
  const tone = Float32Array.from({ length: 44100 * 4 }, (_, i) => 0.5 * Math.sin(i * 0.05));
  const first = await play(new Uint8Array(tone.buffer), { 'transfer-output-rate': '44100' });
  assert.equal(first.status, 200, first.text);
  await sleep(1000);
  assert.equal((await invoke(k, 'plugin:transfer-output|stop', { id: first.json.id })).status, 200);
  assert.deepEqual({ ...(await status(first.json.id)).json, position: 0 }, { state: 'stopped', position: 0, duration: 4, underflows: 0 });
  const second = await play(new Uint8Array(tone.buffer, 0, 4 * 4410), { 'transfer-output-rate': '44100' });
  assert.equal(second.json.id, first.json.id + 1);
  assert.equal((await status(first.json.id)).json.code, 'unknown-id');
  assert.equal((await untilEnded(second.json.id)).state, 'ended');
});

test('refusals name their cause', async () => {
  const cases = [
    ['a token not kept', () => play({ token: 'r1' }), 'unknown-token'],
    ['samples without a rate', () => play(new Uint8Array(8), { 'transfer-output-rate': '0' }), 'bad-samples'],
    ['samples that are not whole floats', () => play(new Uint8Array(6), { 'transfer-output-rate': '44100' }), 'bad-samples'],
    ['a WAV that is not one', () => play(new Uint8Array(64)), 'bad-wav'],
    ['no id', () => invoke(k, 'plugin:transfer-output|status', {}), 'bad-args'],
  ];
  for (const [what, call, code] of cases) {
    const r = await call();
    assert.equal(r.status, 400, what);
    assert.equal(JSON.parse(r.text).code, code, what);
  }
  // Where no sound server answers, the page is told so (and plays the transfer itself).
  const alone = await launch(join(dir, 'alone'), { PULSE_SERVER: `unix:${join(dir, 'no-such-socket')}` });
  try {
    const r = await invoke(alone, 'plugin:transfer-output|play', new Uint8Array(8), { headers: { 'transfer-output-rate': '44100' } });
    assert.equal(r.status, 400);
    assert.equal(JSON.parse(r.text).code, 'no-sound-server');
  } finally {
    await alone.stop();
  }
});
