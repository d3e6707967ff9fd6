import { describe, expect, it, vi } from 'vitest';
import {
  AudioDecodeError, audioFormat, decodeAudioFile, decodeFailureText, detectAudioFormat, encodeWav, parseWavFile,
  parseWavHeader, readAiff, sniffAudioFormat, sniffSampleRate,
} from './index';

const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));
const u16le = (v: number) => [v & 0xff, (v >> 8) & 0xff];
const u32le = (v: number) => [v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff];
const u16be = (v: number) => [(v >> 8) & 0xff, v & 0xff];
const u32be = (v: number) => [(v >>> 24) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff];
const bytes = (...parts: (number[] | string)[]) => Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? ascii(p) : p)));
const pad = (n: number) => new Array<number>(n).fill(0);

const chunk = (id: string, body: number[]) => [...ascii(id), ...u32le(body.length), ...body, ...(body.length & 1 ? [0] : [])];
const fmt16 = (code: number, channels: number, rate: number, bits: number) =>
  chunk('fmt ', [...u16le(code), ...u16le(channels), ...u32le(rate), ...u32le(rate * channels * (bits / 8)), ...u16le(channels * (bits / 8)), ...u16le(bits)]);
const riff = (...chunks: number[][]) => {
  const body = chunks.flat();
  return bytes('RIFF', u32le(4 + body.length), 'WAVE', body);
};
const KS_SUFFIX = [0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];
const extensible = (sub: number, bits: number, suffix = KS_SUFFIX) => chunk('fmt ', [
  ...u16le(0xfffe), ...u16le(2), ...u32le(48000), ...u32le(48000 * 2 * (bits / 8)), ...u16le(2 * (bits / 8)), ...u16le(bits),
  ...u16le(22), ...u16le(bits), ...u32le(3), ...u16le(sub), ...suffix,
]);

describe('sniffAudioFormat', () => {
  const ftyp = (major: string, ...compatible: string[]) =>
    bytes(u32be(16 + 4 * compatible.length), 'ftyp', major, pad(4), compatible.join(''));
  const id3 = (payload: number[], flags = 0, size = 20) => bytes('ID3', [4, 0, flags, 0, 0, 0, size], pad(size + (flags & 0x10 ? 10 : 0)), payload);
  it.each([
    ['RIFF/WAVE', bytes('RIFF', pad(4), 'WAVE'), 'wav'],
    ['RF64', bytes('RF64', pad(4), 'WAVE'), 'wav'],
    ['RIFF without WAVE', bytes('RIFF', pad(4), 'AVI '), null],
    ['AIFF', bytes('FORM', pad(4), 'AIFF'), 'aiff'],
    ['AIFC', bytes('FORM', pad(4), 'AIFC'), 'aiff'],
    ['FORM of another type', bytes('FORM', pad(4), '8SVX'), null],
    ['FLAC', bytes('fLaC', pad(4)), 'flac'],
    ['CAF', bytes('caff', pad(4)), 'caf'],
    ['Ogg Opus', bytes('OggS', pad(24), 'OpusHead'), 'opus'],
    ['Ogg Vorbis', bytes('OggS', pad(24), '\x01vorbis'), 'ogg'],
    ['EBML naming webm', bytes([0x1a, 0x45, 0xdf, 0xa3], pad(10), 'webm'), 'webm'],
    ['EBML naming matroska', bytes([0x1a, 0x45, 0xdf, 0xa3], pad(10), 'matroska'), null],
    ['ftyp M4A', ftyp('M4A '), 'm4a'],
    ['ftyp qt', ftyp('qt  '), 'mov'],
    ['ftyp heic with an audio brand', ftyp('heic', 'M4A '), null],
    ['ftyp isom with an audio brand', ftyp('isom', 'M4A '), 'm4a'],
    ['ftyp M4V with an audio brand', ftyp('M4V ', 'M4A '), 'mp4'],
    ['ftyp avc1 with an audio brand', ftyp('avc1', 'M4A '), 'mp4'],
    ['ftyp unknown major, video and image compatibles', ftyp('abcd', 'isom', 'mif1'), null],
    ['ftyp video major with an image compatible', ftyp('isom', 'mif1'), 'mp4'],
    ['ftyp unknown', ftyp('abcd', 'efgh'), null],
    ['moov box', bytes(pad(4), 'moov'), 'mov'],
    ['ID3 then fLaC', id3(ascii('fLaC')), 'flac'],
    ['ID3 with footer then an MPEG frame', id3([0xff, 0xfb, 0x90, 0x00], 0x10), 'mp3'],
    ['ID3 then nothing known', id3([1, 2, 3, 4]), 'mp3'],
    ['bare MPEG layer III frame', bytes([0xff, 0xfb, 0x90, 0x44]), 'mp3'],
    ['MPEG frame with bitrate index 15', bytes([0xff, 0xfb, 0xf0, 0x44]), null],
    ['MPEG layer II frame', bytes([0xff, 0xfd, 0x90, 0x44]), null],
    ['ADTS header', bytes([0xff, 0xf1, 0x50, 0x80, 0x00, 0x1f, 0xfc]), 'aac'],
    ['ADTS header cut to six bytes', bytes([0xff, 0xf1, 0x50, 0x80, 0x00, 0x1f]), null],
    ['three bytes', bytes('RIF'), null],
  ])('%s', (_name, input, want) => {
    expect(sniffAudioFormat(input)).toBe(want);
  });
});

describe('detectAudioFormat', () => {
  const junk = bytes([1, 2, 3, 4, 5, 6, 7, 8]);
  it.each([
    ['bytes win over name', { bytes: bytes('fLaC', pad(4)), name: 'a.wav' }, { format: 'flac', from: 'bytes' }],
    ['capital extension', { bytes: junk, name: 'TAKE.WAV' }, { format: 'wav', from: 'name' }],
    ['ogg MIME with opus codecs', { bytes: junk, mime: 'Audio/Ogg; codecs="opus"' }, { format: 'opus', from: 'mime' }],
    ['ogg MIME', { mime: 'audio/ogg' }, { format: 'ogg', from: 'mime' }],
    ['MIME before name', { mime: 'audio/mpeg', name: 'x.wav' }, { format: 'mp3', from: 'mime' }],
    ['Windows path', { name: 'C:\\sounds\\kick.aif' }, { format: 'aiff', from: 'name' }],
    ['a dot-file has no extension', { name: '.wav' }, null],
    ['the extension of a folder does not count', { name: 'takes.wav/readme' }, null],
    ['nothing known', { bytes: junk, mime: 'text/plain', name: 'notes.txt' }, null],
  ])('%s', (_name, input, want) => {
    expect(detectAudioFormat(input)).toEqual(want);
  });
});

describe('sniffSampleRate', () => {
  const streaminfo = (rate: number) => {
    const data = pad(18);
    data[10] = (rate >> 12) & 0xff;
    data[11] = (rate >> 4) & 0xff;
    data[12] = (rate & 15) << 4;
    return bytes('fLaC', [0x80, 0, 0, 18], data);
  };
  it.each([
    ['WAV after an odd chunk', riff(chunk('junk', [1, 2, 3]), fmt16(1, 2, 44100, 16), chunk('data', pad(4))), 44100],
    ['WAV with a cut fmt chunk', bytes('RIFF', pad(4), 'WAVE', 'fmt ', u32le(16), u16le(1), u16le(2)), null],
    ['FLAC', streaminfo(44100), 44100],
    ['FLAC of 96 kHz', streaminfo(96000), 96000],
    ['FLAC whose first block is not STREAMINFO', bytes('fLaC', [0x84, 0, 0, 18], pad(18)), null],
    ['MP3', bytes([0xff, 0xfb, 0x90, 0x44]), null],
  ])('%s', (_name, input, want) => {
    expect(sniffSampleRate(input)).toBe(want);
  });
});

describe('parseWavHeader', () => {
  it('steps over an odd LIST chunk and its pad byte', () => {
    const wav = riff(fmt16(1, 1, 44100, 16), chunk('LIST', [1, 2, 3, 4, 5]), chunk('data', pad(8)));
    expect(parseWavHeader(wav)).toEqual({
      audioFormat: 1, channels: 1, sampleRate: 44100, bitsPerSample: 16, dataStart: 12 + 24 + 14 + 8, dataSize: 8,
      dataEnd: 66, formatString: 's16', channelMask: 0,
    });
  });

  it.each([
    ['extensible PCM', extensible(1, 24), 1, 's24', true],
    ['extensible float', extensible(3, 32), 3, 'f32', false],
  ])('%s', (_name, fmt, code, formatString, plainPcm) => {
    const wav = riff(fmt, chunk('data', pad(12)));
    expect(parseWavHeader(wav)).toMatchObject({ audioFormat: code, channelMask: 3, formatString });
    expect(parseWavFile(wav) !== null).toBe(plainPcm);
  });

  it('keeps a declared size beyond the file in dataEnd', () => {
    const wav = riff(fmt16(1, 2, 48000, 16), [...ascii('data'), ...u32le(1000), ...pad(8)]);
    const h = parseWavHeader(wav)!;
    expect(h.dataEnd).toBe(h.dataStart + 1000);
    expect(h.dataEnd).toBeGreaterThan(wav.length);
  });

  it.each([
    ['too short', bytes('RIFF', pad(4)), 'Too short for a RIFF/WAVE header'],
    ['not RIFF', bytes('RIFX', pad(4), 'WAVE'), 'Not a RIFF file'],
    ['not WAVE', bytes('RIFF', pad(4), 'AVI '), 'Not a WAVE file'],
    ['cut fmt chunk', bytes('RIFF', pad(4), 'WAVE', 'fmt ', u32le(16), pad(10)), 'Truncated fmt chunk'],
    ['foreign subformat GUID', riff(extensible(1, 16, [...KS_SUFFIX.slice(0, 13), 0x70]), chunk('data', pad(4))), 'WAVE_FORMAT_EXTENSIBLE rejected'],
    ['empty data chunk', riff(fmt16(1, 2, 48000, 16), chunk('data', [])), 'No data chunk found'],
    ['no data chunk', riff(fmt16(1, 2, 48000, 16), chunk('junk', pad(8))), 'No data chunk found'],
  ])('refuses %s', (_name, wav, line) => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(parseWavHeader(wav)).toBeNull();
    expect(spy.mock.calls[0][0]).toContain(line);
    spy.mockRestore();
  });
});

describe('encodeWav', () => {
  const audio = (channels: number[][], sampleRate = 48000, length = channels[0]?.length ?? 0) => ({
    numberOfChannels: channels.length, length, sampleRate, getChannelData: (i: number) => Float32Array.from(channels[i]),
  });
  const sample = (out: Uint8Array, index: number) => out[44 + 3 * index] | (out[45 + 3 * index] << 8) | (out[46 + 3 * index] << 16);

  it('writes 3 stereo frames as D = 18 with a RIFF size of 54, clamped and scaled by sign', () => {
    const out = encodeWav(audio([[1.5, -1, 0.5], [0, -2, -0.5]]), 24);
    const view = new DataView(out.buffer);
    expect(out.length).toBe(62);
    expect(view.getUint32(4, true)).toBe(54);
    expect(view.getUint32(40, true)).toBe(18);
    expect([view.getUint16(22, true), view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true)])
      .toEqual([2, 48000, 288000, 6, 24]);
    expect([0, 1, 2, 3, 4, 5].map((i) => sample(out, i))).toEqual([0x7fffff, 0, 0x800000, 0x800000, 0x400000, 0xc00000]);
  });

  it('writes 0 for samples a short channel lacks', () => {
    const out = encodeWav({ ...audio([[0.25, 0.25], [0.25]]), length: 2 }, 24);
    expect([0, 1, 2, 3].map((i) => sample(out, i))).toEqual([0x200000, 0x200000, 0x200000, 0]);
  });

  it('puts the INFO list after the pad byte of an odd data chunk', () => {
    const out = encodeWav(audio([[0]]), 24, { info: { INAM: 'Kick', ICMT: '' } });
    const d = 3;
    const list = 44 + d + 1;
    expect(new DataView(out.buffer).getUint32(4, true)).toBe(36 + d + 1 + 8 + 4 + 8 + 6);
    expect(String.fromCharCode(...out.subarray(list, list + 4))).toBe('LIST');
    expect(new DataView(out.buffer).getUint32(list + 4, true)).toBe(4 + 8 + 6);
    expect(Array.from(out.subarray(list + 8))).toEqual([...ascii('INFO'), ...ascii('INAM'), ...u32le(5), ...ascii('Kick'), 0, 0]);
  });

  it.each([
    ['no channel', audio([]), 'Audio must contain at least one channel.'],
    ['a fractional length', audio([[0, 0]], 48000, 1.5), 'Audio length must be a non-negative integer.'],
  ])('refuses %s', (_name, input, text) => {
    expect(() => encodeWav(input, 24)).toThrow(text);
  });
});

// The rate of a COMM chunk as an 80-bit extended float.
const ext80 = (rate: number) => {
  const e = Math.floor(Math.log2(rate));
  return [...u16be(16383 + e), ...u32be(rate * 2 ** (31 - e)), ...u32be(0)];
};
const aiffChunk = (id: string, body: number[]) => [...ascii(id), ...u32be(body.length), ...body, ...(body.length & 1 ? [0] : [])];
const aiff = (type: 'AIFF' | 'AIFC', comm: number[], ...rest: number[][]) => {
  const body = [...aiffChunk('COMM', comm), ...rest.flat()];
  return bytes('FORM', u32be(4 + body.length), type, body);
};
const comm = (channels: number, frames: number, bits: number, rate: number, compression?: string) =>
  [...u16be(channels), ...u32be(frames), ...u16be(bits), ...ext80(rate), ...(compression ? [...ascii(compression), 0, 0] : [])];
const ssnd = (data: number[], offset = 0) => aiffChunk('SSND', [...u32be(offset), ...u32be(0), ...pad(offset), ...data]);

describe('readAiff', () => {
  it.each([
    ['AIFF 16-bit big-endian', aiff('AIFF', comm(2, 2, 16, 44100), ssnd([0x40, 0, 0x80, 0, 0x7f, 0xff, 0, 1])), 44100, [[0.5, 32767 / 32768], [-1, 1 / 32768]]],
    ['AIFF-C sowt little-endian', aiff('AIFC', comm(1, 2, 16, 48000, 'sowt'), ssnd([0, 0x40, 0, 0x80])), 48000, [[0.5, -1]]],
    ['24-bit sign extension', aiff('AIFF', comm(1, 1, 24, 22050), ssnd([0xff, 0xff, 0xff])), 22050, [[-1 / 8388608]]],
    ['8-bit signed', aiff('AIFF', comm(1, 2, 8, 8000), ssnd([0x80, 0x40])), 8000, [[-1, 0.5]]],
    ['fl32', aiff('AIFC', comm(1, 1, 32, 44100, 'fl32'), ssnd([0x3e, 0x80, 0, 0])), 44100, [[0.25]]],
    ['frame count 0 reads every whole frame', aiff('AIFF', comm(1, 0, 16, 44100), ssnd([0, 1, 0, 2, 9])), 44100, [[1 / 32768, 2 / 32768]]],
    ['SSND offset skips bytes', aiff('AIFF', comm(1, 1, 16, 44100), ssnd([0x40, 0], 2)), 44100, [[0.5]]],
  ])('%s', (_name, file, rate, channels) => {
    const r = readAiff(file);
    expect(r.asset.sampleRate).toBe(rate);
    expect(r.asset.channels.map((c) => Array.from(c))).toEqual(channels.map((c) => c.map((v) => Math.fround(v))));
    expect(r.asset.frameCount).toBe(channels[0].length);
  });

  it('reads markers, application chunks and the compression type', () => {
    const mark = aiffChunk('MARK', [...u16be(2), ...u16be(1), ...u32be(10), 3, ...ascii('Cue'), ...u16be(2), ...u32be(20), 2, ...ascii('In'), 0]);
    const appl = aiffChunk('APPL', [...ascii('stoc'), 7, 8]);
    const r = readAiff(aiff('AIFC', comm(1, 1, 16, 44100, 'NONE'), mark, appl, ssnd([0, 0])));
    expect(r.markers).toEqual([{ id: 1, position: 10, name: 'Cue' }, { id: 2, position: 20, name: 'In' }]);
    expect(r.appl).toEqual([{ signature: 'stoc', bytes: Uint8Array.from([7, 8]) }]);
    expect([r.isAifc, r.compressionType, r.bitDepth]).toEqual([true, 'NONE', 16]);
  });

  it.each([
    ['mu-law', aiff('AIFC', comm(1, 1, 16, 44100, 'ulaw'), ssnd([0, 0])), "unsupported AIFF-C compression type 'ulaw'"],
    ['no SSND', aiff('AIFF', comm(1, 1, 16, 44100)), 'AIFF has no SSND'],
    ['no channels', aiff('AIFF', comm(0, 1, 16, 44100), ssnd([0, 0])), 'AIFF COMM declares no channels'],
    ['40-bit samples', aiff('AIFF', comm(1, 1, 40, 44100), ssnd(pad(5))), 'unsupported AIFF sample size 40 bits'],
    ['SSND offset past its data', aiff('AIFF', comm(1, 1, 16, 44100), aiffChunk('SSND', [...u32be(4), ...u32be(0), 0, 0])), 'invalid SSND chunk'],
    ['not FORM', bytes('RIFF', pad(4), 'AIFF'), 'not an AIFF (no FORM)'],
    ['another FORM type', bytes('FORM', pad(4), '8SVX'), 'unexpected FORM type 8SVX'],
  ])('refuses %s', (_name, file, text) => {
    expect(() => readAiff(file)).toThrow(text);
  });
});

describe('decodeAudioFile', () => {
  const fakeBuffer = (channels: number[][], sampleRate: number) => ({
    numberOfChannels: channels.length, length: channels[0]?.length ?? 0, sampleRate,
    getChannelData: (i: number) => Float32Array.from(channels[i]),
  });
  const flac = (rate: number) => {
    const data = pad(18);
    data[10] = (rate >> 12) & 0xff;
    data[11] = (rate >> 4) & 0xff;
    data[12] = (rate & 15) << 4;
    return bytes('fLaC', [0x80, 0, 0, 18], data);
  };

  // A stand-in platform decoder of 16-bit PCM WAV (any header it reads), counting its calls.
  const pcmContext = (rate: number, spoil?: (call: number) => boolean) => {
    let calls = 0;
    return {
      calls: () => calls,
      decodeAudioData: async (data: ArrayBuffer) => {
        calls++;
        const h = parseWavHeader(data)!;
        const v = new DataView(data, h.dataStart, h.dataSize);
        const frames = h.dataSize / (2 * h.channels) - (spoil?.(calls) ? 1 : 0);
        const chans = Array.from({ length: h.channels }, (_, c) => {
          const out = new Float32Array(frames);
          for (let i = 0; i < frames; i++) out[i] = v.getInt16((i * h.channels + c) * 2, true) / 32768;
          return out;
        });
        return { numberOfChannels: h.channels, length: frames, sampleRate: rate, getChannelData: (i: number) => chans[i] };
      },
    };
  };
  const longWav = (rate: number, seconds: number, extra: number[] = []) => {
    const frames = Math.round(rate * seconds);
    const data = new Uint8Array(frames * 4);
    const v = new DataView(data.buffer);
    for (let i = 0; i < frames; i++) {
      v.setInt16(i * 4, Math.round(Math.sin(i * 0.01) * 20000), true);
      v.setInt16(i * 4 + 2, (i * 37) % 65536 - 32768, true);
    }
    const head = bytes('RIFF', u32le(36 + extra.length + data.length), 'WAVE', 'fmt ', u32le(16), u16le(1), u16le(2), u32le(rate), u32le(rate * 4), u16le(4), u16le(16), extra, 'data', u32le(data.length));
    const file = new Uint8Array(head.length + data.length);
    file.set(head);
    file.set(data, head.length);
    return file;
  };

  it('decodes a long PCM WAV a few seconds per platform call, into the same samples as one call', async () => {
    const file = longWav(44100, 25, [...ascii('LIST'), ...u32le(4), ...ascii('INFO')]);
    const whole = pcmContext(44100);
    const pieces = pcmContext(44100);
    const once = await decodeAudioFile(longWav(44100, 20), { createContext: () => whole });
    expect(whole.calls()).toBe(1);
    const split = await decodeAudioFile(file, { createContext: () => pieces });
    expect(pieces.calls()).toBe(Math.ceil(25 / 2));
    expect(split.asset.frameCount).toBe(25 * 44100);
    const head = once.asset.frameCount;
    for (const c of [0, 1]) expect(split.asset.channels[c].subarray(0, head).every((x, i) => x === once.asset.channels[c][i])).toBe(true);
    // A piece that doesn't come back whole: the file is decoded in one call instead.
    const spoilt = pcmContext(44100, (call) => call === 3);
    const again = await decodeAudioFile(file, { createContext: () => spoilt });
    expect(spoilt.calls()).toBe(4);
    expect(again.asset.frameCount).toBe(25 * 44100);
  });

  it.each([
    ['a 44,100 Hz FLAC opens its context at 44,100 Hz', flac(44100), 44100],
    ['an unreadable rate falls back to 48,000 Hz', bytes([0xff, 0xfb, 0x90, 0x44]), 48000],
    ['a rate outside 3,000..768,000 Hz falls back', flac(2000), 48000],
  ])('%s', async (_name, file, rate) => {
    const createContext = vi.fn((_c: number, _l: number, r: number) => ({ decodeAudioData: async () => fakeBuffer([[0.1, 0.2]], r) }));
    const r = await decodeAudioFile(file, { createContext });
    expect(createContext).toHaveBeenCalledWith(1, 1, rate);
    expect(r.decodedBy).toBe('platform');
    expect(r.asset.sampleRate).toBe(rate);
  });

  it('reads AIFF by hand without the platform', async () => {
    const createContext = vi.fn();
    const r = await decodeAudioFile(aiff('AIFF', comm(1, 1, 16, 44100), ssnd([0x40, 0])), { createContext });
    expect(r).toMatchObject({ format: 'aiff', decodedBy: 'pure', asset: { frameCount: 1, sampleRate: 44100 } });
    expect(createContext).not.toHaveBeenCalled();
  });

  it('gives the decoder a copy: a detached buffer never reaches the caller', async () => {
    const file = flac(44100);
    const length = file.byteLength;
    await decodeAudioFile(file, { createContext: () => ({ decodeAudioData: async (data) => { structuredClone(data, { transfer: [data] }); return fakeBuffer([[0]], 44100); } }) });
    expect(file.byteLength).toBe(length);
  });

  it.each([
    ['every decoder failed', { decodeAudioData: async () => { throw new Error('EncodingError'); } }, undefined, 'failed'],
    ['the platform gave channels of unequal length', { decodeAudioData: async () => ({ ...fakeBuffer([[0, 0], [0]], 44100), getChannelData: (i: number) => new Float32Array(2 - i) }) }, undefined, 'failed'],
    ['the native decoder called it corrupt', { decodeAudioData: async () => fakeBuffer([], 44100) }, Object.assign(new Error('bad'), { kind: 'empty' }), 'corrupt'],
    ['the native decoder called it too long', { decodeAudioData: async () => fakeBuffer([], 44100) }, Object.assign(new Error('long'), { kind: 'too_long' }), 'too_long'],
  ])('%s', async (_name, context, nativeError, reason) => {
    const onDecodeFailure = vi.fn(() => { throw new Error('reporting failed'); });
    const nativeDecoder = nativeError ? vi.fn(async () => { throw nativeError; }) : undefined;
    const err = await decodeAudioFile(bytes('RIFF', pad(4), 'WAVE'), { createContext: () => context, nativeDecoder, onDecodeFailure })
      .catch((e: unknown) => e);
    expect(err).toBeInstanceOf(AudioDecodeError);
    const e = err as AudioDecodeError;
    expect([e.name, e.message, e.format, e.reason]).toEqual(['AudioDecodeError', "Couldn't decode this WAV file.", 'wav', reason]);
    expect(e.attempts.map((a) => a.decoder)).toEqual(nativeError ? ['platform', 'native'] : ['platform']);
    expect(onDecodeFailure).toHaveBeenCalledWith(e);
  });

  it('keeps the AIFF reader failure and the platform failure as attempts', async () => {
    const err = await decodeAudioFile(aiff('AIFC', comm(1, 1, 16, 44100, 'ulaw'), ssnd([0, 0])), {
      createContext: () => ({ decodeAudioData: async () => { throw new Error('no'); } }),
    }).catch((e: AudioDecodeError) => e) as AudioDecodeError;
    expect(err.attempts.map((a) => [a.decoder, (a.error as Error).message]))
      .toEqual([['pure', "unsupported AIFF-C compression type 'ulaw'"], ['platform', 'no']]);
  });
});

describe('decodeFailureText', () => {
  const failure = (format: string | null, kind?: string) =>
    new AudioDecodeError(format as never, [{ decoder: 'native', error: Object.assign(new Error('x'), { kind }) }]);
  it.each([
    [failure('flac', 'unsupported'), "FLAC files aren't supported on this device yet. Convert the file to WAV or FLAC first."],
    [failure(null, 'unsupported'), "This type of file isn't supported yet. Convert it to WAV or FLAC first."],
    [failure('mp3', 'corrupt'), "This file looks damaged, so I couldn't read it."],
    [failure(null, 'too_long'), 'This file is too long to import. Trim it and try again.'],
    [failure('ogg'), "I couldn't read this Ogg Vorbis file. Converting it to WAV or FLAC usually fixes that."],
    [failure(null), "I couldn't read this file. Converting it to WAV or FLAC usually fixes that."],
  ])('%#', (error, text) => {
    expect(decodeFailureText(error)).toBe(text);
  });

  it('names an unknown format in its refusal', () => {
    expect(() => audioFormat('wma')).toThrow('Unknown audio format: wma');
    expect(audioFormat('opus').label).toBe('Opus');
  });
});
