// Writes the WAV seeds of fuzz_wav: tiny files that pass the reader's header checks in
// each layout it takes, and a few that fail only at the last checks, so the fuzzer
// starts inside the reader instead of at the "RIFF" test.
// Run: node src/po33/fuzz/make-corpus.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const OUT = join(dirname(fileURLToPath(import.meta.url)), 'corpus', 'fuzz_wav');
const PCM = 1;
const FLOAT = 3;
const EXTENSIBLE = 0xfffe;
const FRAMES = 8;

function chunk(id, body) {
  const head = Buffer.alloc(8);
  head.write(id, 0, 'latin1');
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body, Buffer.alloc(body.length & 1)]);
}

function fmt({ format, channels = 2, rate = 48000, bits, extensible = false }) {
  const align = (channels * bits) / 8;
  const b = Buffer.alloc(extensible ? 40 : 16);
  b.writeUInt16LE(extensible ? EXTENSIBLE : format, 0);
  b.writeUInt16LE(channels, 2);
  b.writeUInt32LE(rate, 4);
  b.writeUInt32LE(rate * align, 8);
  b.writeUInt16LE(align, 12);
  b.writeUInt16LE(bits, 14);
  if (extensible) {
    b.writeUInt16LE(22, 16); // size of the extension
    b.writeUInt16LE(bits, 18); // valid bits
    b.writeUInt32LE(3, 20); // front left and right
    b.writeUInt16LE(format, 24); // the sub-format GUID's first two bytes
    Buffer.from('000000001000800000aa00389b71', 'hex').copy(b, 26);
  }
  return chunk('fmt ', b);
}

// A short stereo ramp in the given sample format, so the converted floats are not all 0.
function samples(format, bits, channels = 2) {
  const width = bits / 8;
  const b = Buffer.alloc(FRAMES * channels * width);
  for (let i = 0; i < FRAMES * channels; i++) {
    const v = ((i % 5) - 2) / 3;
    if (format === FLOAT && bits === 32) b.writeFloatLE(v, i * 4);
    else if (format === FLOAT) b.writeDoubleLE(v, i * 8);
    else if (bits === 8) b.writeUInt8(128 + Math.round(v * 127), i);
    else b.writeIntLE(Math.round(v * (2 ** (bits - 1) - 1)), i * width, width);
  }
  return b;
}

function riff(...chunks) {
  const body = Buffer.concat([Buffer.from('WAVE', 'latin1'), ...chunks]);
  const head = Buffer.alloc(8);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body]);
}

// A data chunk whose size field says "to the end of the file" (0 or 0xFFFFFFFF).
function unsized(body, size) {
  const c = chunk('data', body);
  c.writeUInt32LE(size, 4);
  return c.subarray(0, 8 + body.length);
}

const plain = (format, bits, extra = {}) =>
  riff(fmt({ format, bits, ...extra }), chunk('data', samples(format, bits, extra.channels)));

const seeds = {
  'pcm16.wav': plain(PCM, 16),
  'pcm24.wav': plain(PCM, 24, { rate: 44100 }),
  'pcm32.wav': plain(PCM, 32, { rate: 96000 }),
  'float.wav': plain(FLOAT, 32, { rate: 36001 }),
  'pcm16_ext.wav': plain(PCM, 16, { extensible: true }),
  'pcm24_ext.wav': plain(PCM, 24, { extensible: true, rate: 44100 }),
  'pcm32_ext.wav': plain(PCM, 32, { extensible: true }),
  'float_ext.wav': plain(FLOAT, 32, { extensible: true }),
  // Chunks before "fmt ": one of odd size (so a pad byte follows) and an empty one.
  'odd_chunk.wav': riff(
    chunk('LIST', Buffer.from('INFOx', 'latin1')),
    chunk('junk', Buffer.alloc(0)),
    fmt({ format: PCM, bits: 16 }),
    chunk('data', samples(PCM, 16)),
  ),
  'data_first.wav': riff(chunk('data', samples(PCM, 24)), fmt({ format: PCM, bits: 24 })),
  'unsized_zero.wav': riff(fmt({ format: PCM, bits: 16 }), unsized(samples(PCM, 16), 0)),
  'unsized_ff.wav': riff(fmt({ format: FLOAT, bits: 32 }), unsized(samples(FLOAT, 32), 0xffffffff)),
  // A declared size past the end, and an odd trailing byte after the samples.
  'short_data.wav': (() => {
    const f = riff(fmt({ format: PCM, bits: 16 }), chunk('data', samples(PCM, 16)));
    f.writeUInt32LE(1000, f.length - FRAMES * 4 - 4);
    return Buffer.concat([f, Buffer.from([7])]);
  })(),
  // Refused only by the last checks: one channel, 8-bit, 64-bit float, a rate too low.
  'mono.wav': plain(PCM, 16, { channels: 1 }),
  'pcm8.wav': plain(PCM, 8),
  'float64.wav': plain(FLOAT, 64),
  'rate36000.wav': plain(PCM, 16, { rate: 36000 }),
};

mkdirSync(OUT, { recursive: true });
for (const [name, bytes] of Object.entries(seeds)) writeFileSync(join(OUT, name), bytes);
console.log(`wrote ${Object.keys(seeds).length} seeds to ${OUT}`);
