// The PO-33 commands through the real binary over loopback: decode replies, kept takes
// (ids, eviction, merge, discard), request headers, staged uploads, inspection, sound
// export and object bytes. Recordings come from vorlig's synthetic backup generator.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { BIN, invoke, rawRequest, startKestrine } from './harness.mjs';

const GEN = join(dirname(BIN), 'native', 'vorlig', 'vorlig_gen_backup');
let dir;
const fx = {};

// One backup, several recordings of it: whole, cut short, with a dropout; another
// backup; the cut take at another rate; and two long ones for the concurrency case.
before(() => {
  dir = mkdtempSync(join(tmpdir(), 'po33-ipc-'));
  const make = (name, args) => {
    const wav = join(dir, `${name}.wav`);
    const body = join(dir, `${name}.bin`);
    const frames = join(dir, `${name}.txt`);
    execFileSync(GEN, ['--bytes', '6000', '--sounds', '2', '--patterns', '2', ...args, wav, body, frames]);
    // Where the generator put each packet's first symbol, in frames.
    const starts = readFileSync(frames, 'utf8').trim().split('\n').map((line) => Number(line.split(' ')[3]));
    fx[name] = { wav: new Uint8Array(readFileSync(wav)), body: new Uint8Array(readFileSync(body)), starts };
  };
  make('full', []);
  make('cut', ['--take-seed', '2', '--end', '4000']);
  make('dropout', ['--take-seed', '3', '--dropout', '1000:800']);
  make('cut44', ['--take-seed', '4', '--end', '4000', '--rate', '44100']);
  make('long', ['--bytes', '60000', '--take-seed', '5']);
  // A 49-packet backup at 44,100 Hz, and two takes of it silent for 150 ms (585 bytes) at
  // 20 % and at 50 % of the body.
  const backup49 = ['--bytes', '9400', '--sounds', '3', '--rate', '44100'];
  make('whole49', backup49);
  const at = (percent) => `${Math.floor((fx.whole49.body.length * percent) / 100)}:585`;
  make('silent20', [...backup49, '--take-seed', '3', '--dropout', at(20)]);
  make('silent50', [...backup49, '--take-seed', '4', '--dropout', at(50)]);
  make('silent20again', [...backup49, '--take-seed', '5', '--dropout', at(20)]);
});
after(() => rmSync(dir, { recursive: true, force: true }));

async function withKestrine(fn, env = {}) {
  const saved = {};
  for (const [k, v] of Object.entries(env)) {
    saved[k] = process.env[k];
    process.env[k] = v;
  }
  let k;
  try {
    k = await startKestrine();
  } finally {
    for (const [name, v] of Object.entries(saved)) {
      if (v === undefined) delete process.env[name];
      else process.env[name] = v;
    }
  }
  try {
    await fn(k);
  } finally {
    await k.stop();
  }
}

// u32 LE JSON length, the JSON, then the body.
function framed(r) {
  assert.equal(r.status, 200, r.text);
  assert.equal(r.type, 'application/octet-stream');
  const n = new DataView(r.bytes.buffer, r.bytes.byteOffset).getUint32(0, true);
  return { json: JSON.parse(new TextDecoder().decode(r.bytes.subarray(4, 4 + n))), body: r.bytes.subarray(4 + n) };
}

const takeReq = (k, wav, takes) => invoke(k, 'po33_decode_take', wav, { headers: takes === undefined ? {} : { 'po33-takes': takes } });

test('a whole recording decodes alone, by either command, and keeps nothing', async () => {
  await withKestrine(async (k) => {
    for (const name of ['po33_decode_wav', 'po33_decode_take']) {
      const { json, body } = framed(await invoke(k, name, fx.full.wav));
      assert.deepEqual([...body], [...fx.full.body], name);
      assert.deepEqual(Object.keys(json), ['report', 'inspection']);
      assert.deepEqual(Object.keys(json.report), [
        'sampleRate', 'frames', 'packetCount', 'bodyBytes', 'channelsSwapped', 'timing', 'activeStartSec', 'activeEndSec', 'coherence',
      ]);
      assert.equal(json.report.sampleRate, 48000);
      assert.equal(json.report.frames, (fx.full.wav.length - 44) / 8);
      assert.equal(json.report.bodyBytes, fx.full.body.length);
      assert.equal(json.inspection.bodyBytes, fx.full.body.length);
      assert.equal(json.inspection.objectsOk, true);
      assert.deepEqual(json.inspection.patterns.map((p) => p.index), [0, 1]);
      assert.deepEqual(json.inspection.sounds.map((s) => s.index), [0, 1]);
    }
    // Nothing was kept: the first kept take is 1, and naming 1 finds nothing.
    const r = await takeReq(k, fx.cut.wav, '1');
    assert.equal(r.status, 400);
    assert.deepEqual(r.json, { code: 'take-missing', detail: 'take 1 is no longer kept', take: 1 });
  });
});

test('kept takes: ids, merge reply, naming errors, eviction and discard', async () => {
  await withKestrine(async (k) => {
    const cut = fx.cut.wav;
    const steps = [
      // [takes header, recording, status, error or merge takes]
      [undefined, cut, 400, { code: 'body-invalid', detail: 'input truncated before a complete packet or finish packet', take: 1 }],
      ['1', fx.dropout.wav, 200, [1, 2]],
      ['2,2', cut, 400, { code: 'internal', detail: 'take 2 named twice', take: 3 }],
      ['9,9', cut, 400, { code: 'take-missing', detail: 'take 9 is no longer kept', take: 4 }],
      // Four are kept (1-4); a new one naming 2 and 3 evicts 1, the lowest unnamed.
      ['2, 3', fx.dropout.wav, 200, [2, 3, 5]],
      ['1', cut, 400, { code: 'take-missing', detail: 'take 1 is no longer kept', take: 6 }],
      ['1,2,3,4', cut, 400, { code: 'internal', detail: 'too many takes named' }],
      ['3,,4', cut, 400, { code: 'internal', detail: 'bad po33-takes header' }],
      ['x', cut, 400, { code: 'internal', detail: 'bad po33-takes header' }],
      // 2 was evicted by the take 6 request (kept: 3, 4, 5, 6).
      ['2', cut, 400, { code: 'take-missing', detail: 'take 2 is no longer kept', take: 7 }],
      [' 5 , 6 ', fx.dropout.wav, 200, [5, 6, 8]],
    ];
    for (const [takes, wav, status, want] of steps) {
      const r = await takeReq(k, wav, takes);
      assert.equal(r.status, status, `${takes}: ${r.text}`);
      if (status === 400) {
        assert.deepEqual(r.json, want, `${takes}`);
        assert.deepEqual(Object.keys(r.json), Object.keys(want), `${takes}: key order`);
        continue;
      }
      const { json, body } = framed(r);
      assert.deepEqual([...body], [...fx.full.body], `${takes}: merged body`);
      assert.deepEqual(json.merge.takes, want, `${takes}`);
      assert.deepEqual(Object.keys(json.merge), ['takes', 'singleCopyPackets', 'realignments', 'joined']);
      assert.equal(json.report.bodyBytes, fx.full.body.length);
      assert.equal(json.report.packetCount, json.inspection.packetCount);
      // The joined spans run forward through each take and end at the last take's end.
      const spans = json.merge.joined;
      assert.ok(spans.length >= 1);
      for (const s of spans) {
        assert.ok(want.includes(s.take), JSON.stringify(s));
        assert.ok(s.startFrame < s.endFrame, JSON.stringify(s));
      }
      assert.equal(spans.at(-1).endFrame, json.report.frames);
    }
    // Discard: unknown ids are ignored; a discarded take is gone.
    for (const ids of [[8, 99], [8]]) {
      const d = await invoke(k, 'po33_discard_takes', { ids });
      assert.equal(d.status, 200);
      assert.equal(d.text, 'null');
    }
    const gone = await takeReq(k, fx.cut.wav, '8');
    assert.deepEqual(gone.json, { code: 'take-missing', detail: 'take 8 is no longer kept', take: 9 });
    // Takes at different rates do not merge; both stay kept.
    const r44 = await takeReq(k, fx.cut44.wav, '9');
    assert.deepEqual(r44.json, { code: 'take-format', detail: 'the takes were recorded at different sample rates', take: 10 });
    const again = await takeReq(k, fx.cut.wav, '9,10');
    assert.equal(again.json.code, 'take-format');
    assert.equal(again.json.take, 11);
  });
});

test('two takes silent at different places merge, though the second silence comes soon after the first', async () => {
  await withKestrine(async (k) => {
    const first = await takeReq(k, fx.silent20.wav);
    assert.deepEqual(first.json, { code: 'body-invalid', detail: 'packet check failed: trailer does not match rolling state', take: 1 });
    const { json, body } = framed(await takeReq(k, fx.silent50.wav, '1'));
    assert.deepEqual([...body], [...fx.whole49.body]);
    assert.deepEqual(json.merge.takes, [1, 2]);
    assert.equal(json.merge.realignments, 2);
    assert.equal(json.inspection.packetCount, 49);
    // A take silent where take 1 is: the error names the packet neither take read.
    const gap = await takeReq(k, fx.silent20again.wav, '1');
    assert.equal(gap.status, 400);
    assert.equal(gap.json.code, 'takes-incomplete');
    assert.equal(gap.json.take, 3);
    assert.match(gap.json.detail, /^packet (9|1\d) was not read in any take$/);
  });
});

// The same take started `frames` frames later.
function delayed(wav, frames) {
  const out = new Uint8Array(Buffer.concat([wav.subarray(0, 44), new Uint8Array(frames * 8), wav.subarray(44)]));
  const v = new DataView(out.buffer);
  v.setUint32(4, out.length - 8, true);
  v.setUint32(40, out.length - 44, true);
  return out;
}

test('each joined span cuts its take where the packet it starts or ends begins in that take', async () => {
  await withKestrine(async (k) => {
    // Frames of silence before the second take move the symbol boundaries against the frames.
    for (const late of [2, 3, 101]) {
      const first = await takeReq(k, fx.silent20.wav);
      const { json } = framed(await takeReq(k, delayed(fx.silent50.wav, late), String(first.json.take)));
      const starts = new Map([[json.merge.takes[0], fx.silent20.starts], [json.merge.takes[1], fx.silent50.starts.map((f) => f + late)]]);
      const spans = json.merge.joined;
      assert.ok(spans.length >= 2, `${late}: ${JSON.stringify(spans)}`);
      for (let i = 1; i < spans.length; i++) {
        const [from, to] = [spans[i - 1], spans[i]];
        // The packet at the switch, and how far each cut lies from its first symbol: the same
        // point of the signal within the rounding of each cut to whole frames.
        const at = starts.get(from.take);
        const p = at.reduce((best, f, j) => (Math.abs(f - from.endFrame) < Math.abs(at[best] - from.endFrame) ? j : best), 0);
        const off = [from.endFrame - at[p], to.startFrame - starts.get(to.take)[p]];
        assert.ok(Math.abs(off[0] - off[1]) < 1.2, `${late}: packet ${p} cut ${off.map((o) => o.toFixed(2))} frames from its start`);
      }
      await invoke(k, 'po33_discard_takes', { ids: json.merge.takes });
    }
  });
});

test('recordings the reader refuses and the decoder cannot use', async () => {
  await withKestrine(async (k) => {
    const mono = new Uint8Array(fx.full.wav);
    mono[22] = 1; // channel count
    const silent = new Uint8Array(fx.full.wav);
    silent.fill(0, 44);
    const other = new Uint8Array(fx.full.wav);
    const v = new DataView(other.buffer);
    for (let o = 44; o + 8 <= other.length; o += 8) v.setFloat32(o + 4, v.getFloat32(o, true), true); // right = left
    const cases = [
      [new Uint8Array([1, 2, 3]), { code: 'not-wav', detail: 'not a RIFF/WAVE file' }],
      [mono, { code: 'mono', detail: 'the recording has one channel' }],
      [silent, { code: 'no-signal', detail: 'both channels are silent' }],
      [other, { code: 'same-channels', detail: 'both channels carry the same signal' }],
    ];
    for (const name of ['po33_decode_wav', 'po33_decode_take']) {
      for (const [wav, want] of cases) {
        const r = await invoke(k, name, wav);
        assert.equal(r.status, 400, name);
        assert.deepEqual(r.json, want, name);
      }
    }
    // A body larger than any recording is refused by the transport from its length alone.
    const big = await rawRequest(
      k.port,
      {
      method: 'POST',
      path: '/ipc/po33_decode_wav',
      headers: {
        Host: `127.0.0.1:${k.port}`,
        'Kestrine-Invoke-Key': k.key,
        'Content-Type': 'application/octet-stream',
        'Content-Length': String(276545536 + 1048576 + 1),
      },
    }, 'RIFF');
    assert.equal(big.status, 413);
  });
});

test('staged uploads feed the commands and are consumed', async () => {
  await withKestrine(async (k) => {
    const begin = async (total) => invoke(k, 'po33_upload_begin', { total });
    const chunk = (id, offset, data) => invoke(k, 'po33_upload_chunk', { id, offset, data });
    assert.deepEqual([(await begin(10)).json, (await begin(10)).json, (await begin(10)).json], [1, 2, 3]);
    assert.deepEqual((await chunk(1, 0, 'QQ==')).json, { code: 'upload', detail: 'no such upload' });
    assert.deepEqual((await begin(0)).json, { code: 'upload', detail: 'an empty upload' });
    assert.deepEqual((await begin(276545537)).json, { code: 'too-long', detail: 'the file is larger than any backup can be' });
    assert.deepEqual((await chunk(2, 0, 'QQ')).json, { code: 'upload', detail: "a chunk that isn't base64" });
    assert.deepEqual((await chunk(2, 0, 'QQ==')).json, { code: 'upload', detail: 'no such upload' });
    assert.equal((await invoke(k, 'po33_upload_discard', { id: 77 })).text, 'null');

    // A whole recording in pieces of 3 MiB of base64 text at most.
    const wav = fx.full.wav;
    const id = (await begin(wav.length)).json;
    const piece = (3 * 1024 * 1024 * 3) / 4;
    for (let off = 0; off < wav.length; off += piece) {
      const r = await chunk(id, off, Buffer.from(wav.subarray(off, off + piece)).toString('base64'));
      assert.equal(r.text, 'null');
    }
    // A bad po33-takes header is read before the upload, which stays staged.
    const bad = await invoke(k, 'po33_decode_take', {}, { headers: { 'po33-upload': `+${id}`, 'po33-takes': '3,' } });
    assert.deepEqual(bad.json, { code: 'internal', detail: 'bad po33-takes header' });
    const { body } = framed(await invoke(k, 'po33_decode_wav', {}, { headers: { 'po33-upload': `00${id}` } }));
    assert.deepEqual([...body], [...fx.full.body]);
    const again = await invoke(k, 'po33_decode_wav', {}, { headers: { 'po33-upload': String(id) } });
    assert.deepEqual(again.json, { code: 'upload', detail: 'no such upload' });

    const half = (await begin(10)).json;
    await chunk(half, 0, Buffer.from([1, 2, 3, 4, 5]).toString('base64'));
    const inc = await invoke(k, 'po33_inspect', {}, { headers: { 'po33-upload': String(half) } });
    assert.deepEqual(inc.json, { code: 'upload', detail: 'an incomplete upload' });
    const cases = [
      [{}, { code: 'internal', detail: 'expected a raw body or an upload' }],
      [{ 'po33-upload': '-1' }, { code: 'upload', detail: 'a bad upload id' }],
      [{ 'po33-upload': '4294967296' }, { code: 'upload', detail: 'a bad upload id' }],
    ];
    for (const [headers, want] of cases) {
      assert.deepEqual((await invoke(k, 'po33_inspect', {}, { headers })).json, want, JSON.stringify(headers));
    }
  });
});

test('inspection, sound export and object bytes of a kept body', async () => {
  await withKestrine(async (k) => {
    const body = fx.full.body;
    const decoded = framed(await invoke(k, 'po33_decode_wav', fx.full.wav)).json;
    const ins = await invoke(k, 'po33_inspect', body);
    assert.equal(ins.status, 200);
    assert.deepEqual(ins.json, decoded.inspection);
    assert.deepEqual(Object.keys(ins.json), ['packetCount', 'bodyBytes', 'objectsOk', 'patterns', 'sounds']);

    const sound = decoded.inspection.sounds[0];
    const wav = await invoke(k, 'po33_export_sound', body, { headers: { 'po33-selector': '0' } });
    assert.equal(wav.status, 200);
    const n = sound.provisionalHeader.end - sound.provisionalHeader.start;
    assert.equal(wav.bytes.length, 44 + 2 * n);
    const h = new DataView(wav.bytes.buffer, wav.bytes.byteOffset);
    assert.equal(new TextDecoder().decode(wav.bytes.subarray(0, 4)), 'RIFF');
    assert.deepEqual([h.getUint32(4, true), h.getUint16(22, true), h.getUint32(24, true), h.getUint32(28, true)], [36 + 2 * n, 1, 23438, 46876]);
    assert.deepEqual([h.getUint16(32, true), h.getUint16(34, true), h.getUint32(40, true)], [2, 16, 2 * n]);

    const pattern = await invoke(k, 'po33_object_bytes', body, { headers: { 'po33-kind': '0', 'po33-selector': '+1' } });
    assert.equal(pattern.status, 200);
    assert.equal(pattern.bytes.length, decoded.inspection.patterns[1].bytes);

    const over = new Uint8Array(16777217);
    const cases = [
      ['po33_export_sound', body, {}, { code: 'internal', detail: 'missing or bad po33-selector header' }],
      ['po33_export_sound', body, { 'po33-selector': '9' }, { code: 'not-populated', detail: 'that object is not in this backup' }],
      ['po33_object_bytes', body, { 'po33-selector': '0' }, { code: 'internal', detail: 'missing or bad po33-kind header' }],
      ['po33_object_bytes', body, { 'po33-kind': '2', 'po33-selector': '0' }, { code: 'internal', detail: 'bad po33-kind' }],
      ['po33_object_bytes', body, { 'po33-kind': '1', 'po33-selector': '256' }, { code: 'internal', detail: 'missing or bad po33-selector header' }],
      ['po33_inspect', body.subarray(0, body.length - 1), {}, { code: 'body-invalid', detail: 'input truncated before a complete packet or finish packet' }],
      ['po33_inspect', over, {}, { code: 'body-invalid', detail: 'larger than any backup body' }],
      ['po33_export_sound', over, { 'po33-selector': '0' }, { code: 'body-invalid', detail: 'larger than any backup body' }],
    ];
    for (const [name, b, headers, want] of cases) {
      const r = await invoke(k, name, b, { headers });
      assert.equal(r.status, 400, `${name} ${JSON.stringify(headers)}`);
      assert.deepEqual(r.json, want, `${name} ${JSON.stringify(headers)}`);
    }
    // Exactly 16 MiB passes the cap (and then is no backup).
    const cap = await invoke(k, 'po33_inspect', new Uint8Array(16777216));
    assert.equal(cap.json.code, 'body-invalid');
    assert.notEqual(cap.json.detail, 'larger than any backup body');
  });
});

test('a forced interface mismatch disables decoding and export but not uploads', async () => {
  await withKestrine(
    async (k) => {
      const want = { code: 'internal', detail: 'vorlig ABI mismatch' };
      assert.deepEqual((await invoke(k, 'po33_decode_wav', fx.full.wav)).json, want);
      assert.deepEqual((await invoke(k, 'po33_decode_take', fx.full.wav)).json, want);
      assert.deepEqual((await invoke(k, 'po33_inspect', fx.full.body)).json, want);
      assert.deepEqual((await invoke(k, 'po33_export_sound', fx.full.body, { headers: { 'po33-selector': '0' } })).json, want);
      assert.deepEqual((await invoke(k, 'po33_object_bytes', fx.full.body, { headers: { 'po33-kind': '0', 'po33-selector': '0' } })).json, want);
      assert.equal((await invoke(k, 'po33_upload_begin', { total: 4 })).json, 1);
    },
    { KESTRINE_TEST_VORLIG_ABI: '2' },
  );
});

test('main-context commands answer while two decodes run', async () => {
  await withKestrine(async (k) => {
    const order = [];
    const decodes = [0, 1].map((i) =>
      invoke(k, 'po33_decode_wav', fx.long.wav).then((r) => {
        order.push(`decode ${i}`);
        return r;
      }),
    );
    for (let i = 0; i < 10; i++) {
      const id = (await invoke(k, 'po33_upload_begin', { total: 8 })).json;
      assert.equal((await invoke(k, 'po33_upload_discard', { id })).text, 'null');
      assert.equal((await invoke(k, 'po33_discard_takes', { ids: [id] })).text, 'null');
    }
    order.push('inline commands done');
    for (const d of await Promise.all(decodes)) assert.equal(framed(d).body.length, fx.long.body.length);
    assert.equal(order[0], 'inline commands done', order.join(', '));
  });
});
