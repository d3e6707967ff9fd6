// The window's transfers' output, called from the page as its own player calls it: a kit render
// the native side kept is played by its token and heard whole at the sound server's monitor with
// no underflow; a stopped transfer stops at once and counts no gap, and a later one replaces it;
// the plugin's refusals name their cause. (A window with no sound server: send-no-sound-server.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { recordOutput, sleep, startWindow } from './harness.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';

let win;

before(async () => {
  win = await startWindow();
});
after(async () => {
  await win?.close();
});

/**
 * Calls a native command from the page: JSON `args`, or a raw body (`floats` as 32-bit floats,
 * `bytes`, or `keptBody`: a reply kept in the page before) with request `headers`. Answers the
 * status, the JSON reply (null for raw bytes or text), the reply's token header and its body's length;
 * `keep` keeps the reply's body in the page under that name.
 */
function call(command, { args = null, floats = null, bytes = null, keptBody = null, headers = {}, keep = null } = {}) {
  return win.execAsync((cmd, a, f, b, kb, h, k, done) => {
    const boot = window.__KESTRINE__;
    const kept = (window.__keptReplies ??= {});
    const raw = f ? new Uint8Array(new Float32Array(f).buffer) : b ? new Uint8Array(b) : kb ? kept[kb] : null;
    fetch(boot.ipcBase + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey, ...h },
      body: raw ?? JSON.stringify(a ?? {}),
    }).then(async (res) => {
      const body = new Uint8Array(await res.arrayBuffer());
      if (k) kept[k] = body;
      let json = null;
      if (!(res.headers.get('content-type') ?? '').includes('octet-stream')) {
        try {
          json = JSON.parse(new TextDecoder().decode(body));
        } catch {}
      }
      done({ status: res.status, json, token: res.headers.get('transfer-output-token'), length: body.length });
    }, (e) => done({ status: 0, error: String(e) }));
  }, command, args, floats ? Array.from(floats) : null, bytes, keptBody, headers, keep);
}

const play = (options) => call('plugin:transfer-output|play', options);
const status = (id) => call('plugin:transfer-output|status', { args: { id } });

async function untilEnded(id) {
  for (;;) {
    const s = await status(id);
    assert.equal(s.status, 200, JSON.stringify(s.json));
    if (s.json.state !== 'playing') return s.json;
    await sleep(200);
  }
}

test('a kept kit render played by its token is heard whole without an underflow', { timeout: 120000 }, async () => {
  const kit = await importUiModule('po32/kit/index.ts');
  const instruments = kit.houseKitSounds().map((s) => ({ instrument: s.instrument, left: s.left, right: s.right }));
  const rendered = await call('po32_render_kit', { args: { instruments, sampleRate: 44100 }, keep: 'kit' });
  assert.equal(rendered.status, 200);
  assert.ok(rendered.token, 'the window\'s render named no token');
  const samples = rendered.length / 4;
  const direct = await call('po32_decode_transfer', { keptBody: 'kit', headers: { 'po32-sample-rate': '44100' } });
  assert.equal(direct.json?.patches?.length, 32, JSON.stringify(direct.json).slice(0, 300));

  const output = await recordOutput(win);
  const started = await play({ args: { token: rendered.token } });
  assert.equal(started.status, 200, JSON.stringify(started.json));
  assert.equal(started.json.duration, samples / 44100);
  const end = await untilEnded(started.json.id);
  await sleep(500);
  const recorded = await output.stop();
  assert.deepEqual(end, { state: 'ended', position: samples / 44100, duration: samples / 44100, underflows: 0 });
  const decoded = await call('po32_decode_transfer', { bytes: Array.from(new Uint8Array(recorded.buffer, recorded.byteOffset, recorded.byteLength)), headers: { 'po32-sample-rate': '44100' } });
  assert.equal(decoded.status, 200, JSON.stringify(decoded.json).slice(0, 300));
  assert.equal(decoded.json.done, true);
  assert.deepEqual(decoded.json.patches, direct.json.patches);
});

test('a stopped transfer stops at once and counts no gap; a later one replaces it', { timeout: 60000 }, async () => {
  const tone = Float32Array.from({ length: 44100 * 4 }, (_, i) => 0.5 * Math.sin(i * 0.05));
  const rate = { 'transfer-output-rate': '44100' };
  const first = await play({ floats: tone, headers: rate });
  assert.equal(first.status, 200, JSON.stringify(first.json));
  await sleep(1000);
  assert.equal((await call('plugin:transfer-output|stop', { args: { id: first.json.id } })).status, 200);
  assert.deepEqual({ ...(await status(first.json.id)).json, position: 0 }, { state: 'stopped', position: 0, duration: 4, underflows: 0 });
  const second = await play({ floats: tone.subarray(0, 4410), headers: rate });
  assert.equal(second.json.id, first.json.id + 1);
  assert.equal((await status(first.json.id)).json.code, 'unknown-id');
  assert.equal((await untilEnded(second.json.id)).state, 'ended');
});

test('refusals name their cause', { timeout: 60000 }, async () => {
  const cases = [
    ['a token not kept', () => play({ args: { token: 'r999999' } }), 'unknown-token'],
    ['samples without a rate', () => play({ bytes: Array(8).fill(0), headers: { 'transfer-output-rate': '0' } }), 'bad-samples'],
    ['samples that are not whole floats', () => play({ bytes: Array(6).fill(0), headers: { 'transfer-output-rate': '44100' } }), 'bad-samples'],
    ['a WAV that is not one', () => play({ bytes: Array(64).fill(0) }), 'bad-wav'],
    ['no id', () => call('plugin:transfer-output|status', { args: {} }), 'bad-args'],
  ];
  for (const [what, run, code] of cases) {
    const r = await run();
    assert.equal(r.status, 400, what);
    assert.equal(r.json?.code, code, what);
  }
});
