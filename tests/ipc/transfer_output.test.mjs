// The transfers' output over loopback to the real binary: a served page plays its transfers
// itself, so no render is kept for it (its replies name no token) and the native output stream
// is neither registered nor granted there. The window's output: tests/window/transfer-output.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invoke, launch } from './harness.mjs';
import { importUiModule } from '../../bench/ui-bundle.mjs';

let dir;
let k;

before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'kestrine-ipc-output-'));
  k = await launch(dir);
});
after(async () => {
  await k?.stop();
  await rm(dir, { recursive: true, force: true });
});

test('served renders name no token', { timeout: 120000 }, async () => {
  const kit = await importUiModule('po32/kit/index.ts');
  const instruments = kit.houseKitSounds().map((s) => ({ instrument: s.instrument, left: s.left, right: s.right }));
  const [one] = instruments;
  const renders = [
    ['po32_render_kit', { instruments, sampleRate: 44100 }],
    ['po32_render_instrument', { ...one, morph: null, sampleRate: 44100 }],
    ['po32_render_pattern', { steps: [[0, 1, 1, false]], patternNumber: 0, tempo: 120, swingTimes12: 0, morph: null, sampleRate: 44100 }],
    ['po32_render_snapshot', { instruments: [[1, one.left, one.right]], patterns: [], tempo: 120, swingTimes12: 0, patternChain: null, sampleRate: 44100 }],
  ];
  for (const [command, args] of renders) {
    const r = await invoke(k, command, args);
    assert.equal(r.status, 200, `${command}: ${r.text}`);
    assert.ok(r.bytes.length > 0 && r.bytes.length % 4 === 0, command);
    assert.equal(r.headers.get('transfer-output-token'), null, `${command} named a token`);
  }
});

test('the served program has no transfers\' output: its commands are refused', async () => {
  const cases = [
    ['play', new Uint8Array(8), { 'transfer-output-rate': '44100' }],
    ['status', { id: 1 }, {}],
    ['stop', { id: 1 }, {}],
  ];
  for (const [command, body, headers] of cases) {
    const r = await invoke(k, `plugin:transfer-output|${command}`, body, { headers });
    assert.equal(r.status, 400, command);
    assert.match(r.text, /not allowed/, command);
  }
});
