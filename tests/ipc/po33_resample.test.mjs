// po33_resample through the real binary: raw f32 in and out, the length the render
// contract gives, a tone kept at its frequency and level, a tone above the new Nyquist
// limit removed rather than folded back, the answer's peak told exactly beside it, and the
// errors for bad bodies and headers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';
import { invoke, withKestrine } from './harness.mjs';

const f32Body = (samples) => new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
const tone = (freq, rate, seconds, amp) =>
  Float32Array.from({ length: Math.round(rate * seconds) }, (_, i) => amp * Math.sin((2 * Math.PI * freq * i) / rate));

async function resample(k, samples, inRate, outRate) {
  const r = await invoke(k, 'po33_resample', f32Body(samples), {
    headers: { 'po33-in-rate': String(inRate), 'po33-out-rate': String(outRate) },
  });
  assert.equal(r.status, 200, r.text);
  assert.equal(r.type, 'application/octet-stream');
  const out = new Float32Array(r.bytes.buffer, r.bytes.byteOffset, r.bytes.byteLength / 4);
  // The page normalises to this peak as the samples arrive: it must be theirs to the bit.
  const peak = out.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  assert.equal(Math.fround(Number(r.headers.get('po33-peak'))), peak, `${inRate} -> ${outRate}: po33-peak ${r.headers.get('po33-peak')}`);
  return out;
}

// Largest difference from the ideal tone at the output rate, away from both ends.
function worstError(out, freq, rate, amp) {
  let worst = 0;
  for (let i = Math.floor(rate * 0.1); i < out.length - Math.floor(rate * 0.1); i++) {
    worst = Math.max(worst, Math.abs(out[i] - amp * Math.sin((2 * Math.PI * freq * i) / rate)));
  }
  return worst;
}

const rms = (xs, from, to) => {
  let s = 0;
  for (let i = from; i < to; i++) s += xs[i] * xs[i];
  return Math.sqrt(s / (to - from));
};

test('po33_resample keeps a tone and removes what the new rate cannot carry', async () => {
  await withKestrine(async (k) => {
    const cases = [
      // [tone Hz, in rate, out rate]
      [1000, 44100, 48000],
      [440, 96000, 48000],
      [3000, 22050, 48000],
      // A Long Sample step: 2 semitones up read at 48 kHz.
      [1000, 48000 * 2 ** (2 / 12), 48000],
    ];
    for (const [freq, inRate, outRate] of cases) {
      const input = tone(freq, inRate, 2, 0.5);
      const out = await resample(k, input, inRate, outRate);
      assert.equal(out.length, Math.floor((input.length * outRate) / inRate), `${inRate} -> ${outRate}`);
      // soxr's high quality is far inside 1e-4 of the ideal tone; the page's old
      // resampler was not, and a wrong rate or a shifted signal misses by the amplitude.
      const err = worstError(out, freq, outRate, 0.5);
      assert.ok(err < 1e-4, `${freq} Hz ${inRate} -> ${outRate}: worst error ${err}`);
    }
    // 20 kHz at 48 kHz taken to 22,050 Hz: above the new Nyquist limit, so it goes.
    const high = await resample(k, tone(20000, 48000, 1, 0.5), 48000, 22050);
    const level = rms(high, 2205, high.length - 2205);
    assert.ok(level < 0.5 * 10 ** (-100 / 20), `aliased level ${level}`);
    // The same rate in and out gives the input back; nothing in gives nothing out.
    const same = tone(100, 48000, 0.1, 0.25);
    assert.deepEqual(await resample(k, same, 48000, 48000), same);
    assert.equal((await resample(k, new Float32Array(0), 44100, 48000)).length, 0);
  });
});

test('po33_resample takes 16-bit frames as the floats the page reads from them', async () => {
  await withKestrine(async (k) => {
    const left = tone(440, 44100, 1, 0.4);
    const right = tone(660, 44100, 1, 0.3);
    for (const channels of [1, 2]) {
      const ints = Int16Array.from({ length: left.length * channels }, (_, i) =>
        Math.round((channels === 2 && i % 2 ? right : left)[Math.floor(i / channels)] * 32767));
      const floats = Float32Array.from({ length: left.length }, (_, i) =>
        channels === 2 ? Math.fround(ints[2 * i] / 32768 + ints[2 * i + 1] / 32768) / 2 : ints[i] / 32768);
      const r = await invoke(k, 'po33_resample', new Uint8Array(ints.buffer), {
        headers: { 'po33-in-rate': '44100', 'po33-out-rate': '48000', 'po33-in-format': `s16le/${channels}` },
      });
      assert.equal(r.status, 200, r.text);
      const want = await resample(k, floats, 44100, 48000);
      assert.deepEqual(new Uint8Array(r.bytes), new Uint8Array(want.buffer, want.byteOffset, want.byteLength), `${channels} channels`);
    }
  });
});

test('po33_resample gathers a 16-bit source sent as parts side by side into the same bits as one body', async () => {
  await withKestrine(async (k) => {
    const frames = 44100;
    for (const channels of [1, 2]) {
      const ints = Int16Array.from({ length: frames * channels }, (_, i) => Math.round(Math.sin(i * 0.013) * 20000 + (i % 7) * 100));
      const bytes = new Uint8Array(ints.buffer);
      const rates = { 'po33-in-rate': '44100', 'po33-out-rate': '48000' };
      const format = `s16le/${channels}`;
      const whole = await invoke(k, 'po33_resample', bytes, { headers: { ...rates, 'po33-in-format': format } });
      assert.equal(whole.status, 200, whole.text);
      const gather = `g${channels}`;
      const count = 3;
      // Sent at once, the last part first.
      const parts = await Promise.all([2, 0, 1].map((p) => {
        const first = Math.floor((frames * p) / count) * 2 * channels;
        const end = Math.floor((frames * (p + 1)) / count) * 2 * channels;
        return invoke(k, 'po33_resample', bytes.subarray(first, end), {
          headers: { 'po33-gather': gather, 'po33-part': `${p}/${count}`, 'po33-in-frames': String(frames), 'po33-in-format': format },
        });
      }));
      for (const r of parts) assert.deepEqual([r.status, r.json], [200, null], r.text);
      const gathered = await invoke(k, 'po33_resample', new Uint8Array(0), { headers: { ...rates, 'po33-gather': gather } });
      assert.equal(gathered.status, 200, gathered.text);
      assert.deepEqual(new Uint8Array(gathered.bytes), new Uint8Array(whole.bytes), `${channels} channels`);
      // The gathered source is used up.
      const again = await invoke(k, 'po33_resample', new Uint8Array(0), { headers: { ...rates, 'po33-gather': gather } });
      assert.deepEqual([again.status, again.json], [400, { code: 'internal', detail: 'no such source to resample' }]);
    }
  });
});

test('po33_resample refuses bodies and headers it cannot use', async () => {
  await withKestrine(async (k) => {
    const body = f32Body(new Float32Array(16));
    const cases = [
      ['a body of 5 bytes', new Uint8Array(5), { 'po33-in-rate': '44100', 'po33-out-rate': '48000' },
        { code: 'body-invalid', detail: 'not a whole number of f32 samples' }],
      ['no in rate', body, { 'po33-out-rate': '48000' }, { code: 'internal', detail: 'missing or bad po33-in-rate header' }],
      ['a rate that is not a number', body, { 'po33-in-rate': '44100', 'po33-out-rate': '48k' },
        { code: 'internal', detail: 'missing or bad po33-out-rate header' }],
      ['an unknown body format', body, { 'po33-in-rate': '44100', 'po33-out-rate': '48000', 'po33-in-format': 's8le/2' },
        { code: 'internal', detail: 'bad po33-in-format header' }],
      ['more channels than a decoder mixes', body, { 'po33-in-rate': '44100', 'po33-out-rate': '48000', 'po33-in-format': 's16le/33' },
        { code: 'internal', detail: 'bad po33-in-format header' }],
      ['24-bit stereo of 9 bytes', new Uint8Array(9), { 'po33-in-rate': '44100', 'po33-out-rate': '48000', 'po33-in-format': 's24le/2' },
        { code: 'body-invalid', detail: 'not a whole number of 24-bit frames' }],
      ['16-bit stereo of 6 bytes', new Uint8Array(6), { 'po33-in-rate': '44100', 'po33-out-rate': '48000', 'po33-in-format': 's16le/2' },
        { code: 'body-invalid', detail: 'not a whole number of 16-bit frames' }],
      ['a part of floats', body, { 'po33-gather': 'x', 'po33-part': '0/2', 'po33-in-frames': '8' },
        { code: 'internal', detail: 'a part needs a po33-in-format of frames' }],
      ['a part without its source\'s length', body, { 'po33-gather': 'x', 'po33-part': '0/2', 'po33-in-format': 's16le/2' },
        { code: 'internal', detail: 'missing or bad po33-in-frames header' }],
      ['a part numbered badly', body, { 'po33-gather': 'x', 'po33-part': '2', 'po33-in-frames': '8', 'po33-in-format': 's16le/2' },
        { code: 'internal', detail: 'bad po33-part header' }],
      ['a part of the wrong length', body, { 'po33-gather': 'x', 'po33-part': '0/4', 'po33-in-frames': '8', 'po33-in-format': 's16le/2' },
        { code: 'body-invalid', detail: 'not the part\'s frames' }],
      ['a gathered source asked for with a body', body, { 'po33-in-rate': '44100', 'po33-out-rate': '48000', 'po33-gather': 'x' },
        { code: 'internal', detail: 'a gathered source is resampled without a body' }],
      ['a source never gathered', new Uint8Array(0), { 'po33-in-rate': '44100', 'po33-out-rate': '48000', 'po33-gather': 'y' },
        { code: 'internal', detail: 'no such source to resample' }],
    ];
    for (const [name, b, headers, error] of cases) {
      const r = await invoke(k, 'po33_resample', b, { headers });
      assert.equal(r.status, 400, name);
      assert.deepEqual(r.json, error, name);
    }
  });
});

// CPU seconds the process has used (user + system), from /proc.
async function cpuSeconds(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// CPU seconds per second over the next second.
async function cpuLoad(pid) {
  const before = await cpuSeconds(pid);
  await sleep(1000);
  return (await cpuSeconds(pid)) - before;
}

// One request that gives up after `ms`: a command that never answers fails the test instead of hanging it.
async function invokeWithin(k, body, headers, ms) {
  const started = performance.now();
  try {
    const res = await fetch(`${k.base}ipc/po33_resample`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', 'Kestrine-Invoke-Key': k.key, ...headers },
      body,
      signal: AbortSignal.timeout(ms),
    });
    const text = await res.text();
    return { status: res.status, json: res.headers.get('content-type')?.startsWith('application/json') ? JSON.parse(text) : text, ms: performance.now() - started };
  } catch (error) {
    return { status: 'no answer', json: String(error), ms: performance.now() - started };
  }
}

test('po33_resample refuses at once what no import can need, and then does nothing', async () => {
  await withKestrine(async (k) => {
    const rates = (inRate, outRate) => ({ 'po33-in-rate': inRate, 'po33-out-rate': outRate });
    const f32 = (frames) => new Uint8Array(frames * 4);
    const badRate = (header, hz) => ({ code: 'sample-rate', detail: `${header}: ${hz} Hz is not supported (3,000 to 768,000 Hz)` });
    const cases = [
      ['in 1 Hz, out 768 kHz', f32(1), rates('1', '768000'), badRate('po33-in-rate', 1)],
      ['in 768 kHz, out 1 Hz', f32(1), rates('768000', '1'), badRate('po33-out-rate', 1)],
      ['a zero rate', f32(16), rates('0', '48000'), badRate('po33-in-rate', 0)],
      ['a negative rate', f32(16), rates('44100', '-48000'), badRate('po33-out-rate', -48000)],
      ['a rate above 768 kHz', f32(16), rates('44100', '800000'), badRate('po33-out-rate', 800000)],
      ['a rate that is not a number', f32(16), rates('fast', '48000'), { code: 'internal', detail: 'missing or bad po33-in-rate header' }],
      ['rates further apart than a file and the output ever are', f32(16), rates('3000', '768000'),
        { code: 'sample-rate', detail: '3000 Hz to 768000 Hz is not supported (at most 16 times up or down)' }],
      // Small bodies at a low rate, so that sending them takes no time: answers of 121 s.
      ['an answer past two minutes', f32(121 * 3000), rates('3000', '48000'), { code: 'too-long', detail: 'longer than 120 s' }],
      ['16-bit stereo past two minutes', new Uint8Array(121 * 3000 * 4), { ...rates('3000', '48000'), 'po33-in-format': 's16le/2' },
        { code: 'too-long', detail: 'longer than 120 s' }],
    ];
    for (const [name, body, headers, error] of cases) {
      const r = await invokeWithin(k, body, headers, 1000);
      assert.deepEqual([r.status, r.json], [400, error], `${name} (${Math.round(r.ms)} ms)`);
    }
    const load = await cpuLoad(k.child.pid);
    assert.ok(load < 0.2, `after the refusals the program used ${load.toFixed(2)} s of CPU in a second`);
    // A real import's request still works: 0.1 s of a sine, 44.1 kHz to 48 kHz.
    const sine = tone(1000, 44100, 0.1, 0.5);
    const r = await invoke(k, 'po33_resample', f32Body(sine), { headers: rates('44100', '48000') });
    assert.equal(r.status, 200, r.text);
    assert.equal(r.bytes.length / 4, 4800);
  });
});

// Frames of every kind a DAW exports, mixed to mono natively as the page reads them.
test('po33_resample mixes 24-bit, 32-bit and float frames of any channel count as their floats', async () => {
  await withKestrine(async (k) => {
    const frames = 4410;
    const channelsOf = [1, 2, 3, 6];
    const kinds = [
      ['s24le', 3, (v) => Math.round(v * 8388607), (x) => x / 8388608],
      ['s32le', 4, (v) => Math.round(v * 2147483647), (x) => x / 2147483648],
      ['f32le', 4, (v) => Math.fround(v), (x) => x],
    ];
    for (const [kind, width, encode, decode] of kinds) {
      for (const channels of channelsOf) {
        const bytes = new Uint8Array(frames * channels * width);
        const view = new DataView(bytes.buffer);
        const mono = new Float32Array(frames);
        for (let i = 0; i < frames; i++) {
          let sum = 0;
          for (let c = 0; c < channels; c++) {
            const x = encode(0.9 * Math.sin((2 * Math.PI * (300 + 200 * c) * i) / 44100));
            const at = (i * channels + c) * width;
            if (kind === 'f32le') view.setFloat32(at, x, true);
            else if (kind === 's32le') view.setInt32(at, x, true);
            else {
              view.setUint16(at, x & 0xffff, true);
              view.setInt8(at + 2, x >> 16);
            }
            // The decoder's f32 of each sample, mixed in f32 as the page mixes channels.
            sum = Math.fround(sum + Math.fround(decode(x)));
          }
          mono[i] = sum / channels;
        }
        const rates = { 'po33-in-rate': '44100', 'po33-out-rate': '48000' };
        const r = await invoke(k, 'po33_resample', bytes, { headers: { ...rates, 'po33-in-format': `${kind}/${channels}` } });
        assert.equal(r.status, 200, r.text);
        const want = await invoke(k, 'po33_resample', f32Body(mono), { headers: rates });
        assert.deepEqual(new Uint8Array(r.bytes), new Uint8Array(want.bytes), `${kind}/${channels}`);
        const peak = mono.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
        assert.equal(Math.fround(Number(r.headers.get('po33-in-peak'))), peak, `${kind}/${channels}: the source's own peak`);
      }
    }
  });
});
