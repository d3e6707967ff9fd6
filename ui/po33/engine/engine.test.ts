import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { overrideTransport } from '@kestrine/native';
import {
  Po33Error, asPo33Error, decodeBackupWav, decodeTakeWav, detectPo32, detectPo33, discardTakes, encodeStereoWav,
  exportSoundWav, inspectRawBody, objectBytes, parseDecodeResponse, po32HasData, toBase64, upload, wavChannelCount,
} from './index';
import { offerResampled, offerSamplesBlob, READ_PIECE_BYTES, readFileBytes, RESAMPLE_PARTS_FROM, resampleMono, resampleWavFile } from './engine';
import { writePcmWavHeader } from '@kestrine/dsp';

// The bridge as the page sees it: every request is recorded with its decoded command,
// headers and body, and answered by `reply`.
interface Sent {
  command: string;
  headers: Record<string, string>;
  raw: Uint8Array | null;
  json: unknown;
}
type Reply = { status?: number; json?: unknown; raw?: Uint8Array };
let sent: Sent[];
let reply: (req: Sent) => Reply | Promise<Reply>;

function useTransport(platform: string) {
  overrideTransport({ kind: 'loopback', invokeKey: 'k', ipcBase: '/ipc/', eventsUrl: null, platform });
}

beforeEach(() => {
  sent = [];
  reply = () => ({ json: null });
  useTransport('linux');
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const headers = { ...(init.headers as Record<string, string>) };
    const isRaw = headers['Content-Type'] === 'application/octet-stream';
    // Bodies arrive as text, bytes or a Blob, as the transport chose to send them.
    const sentBody = new Response(init.body as BodyInit);
    const req: Sent = {
      command: decodeURIComponent(url.slice('/ipc/'.length)),
      headers,
      raw: isRaw ? new Uint8Array(await sentBody.arrayBuffer()) : null,
      json: isRaw ? null : JSON.parse(await sentBody.text()),
    };
    sent.push(req);
    const r = await reply(req);
    if (r.raw) return new Response(r.raw.slice().buffer, { status: 200, headers: { 'Content-Type': 'application/octet-stream' } });
    return new Response(JSON.stringify(r.json), { status: r.status ?? 200, headers: { 'Content-Type': 'application/json' } });
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  overrideTransport(undefined);
  upload.chunkBytes = 3_145_728;
});

const utf8 = new TextEncoder();
function framed(json: unknown, body: number[] = [], n?: number): Uint8Array {
  const text = utf8.encode(JSON.stringify(json));
  const out = new Uint8Array(4 + text.length + body.length);
  new DataView(out.buffer).setUint32(0, n ?? text.length, true);
  out.set(text, 4);
  out.set(body, 4 + text.length);
  return out;
}
const report = { sampleRate: 48000, frames: 10 };
const inspection = { packetCount: 2, bodyBytes: 3, objectsOk: true, patterns: [], sounds: [] };

const wav = (channels: number, before: number[] = []) => {
  const b = [...'RIFF'].map((c) => c.charCodeAt(0)).concat([0, 0, 0, 0], [...'WAVE'].map((c) => c.charCodeAt(0)), before,
    [...'fmt '].map((c) => c.charCodeAt(0)), [16, 0, 0, 0, 1, 0, channels, 0, 0x80, 0xbb, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0]);
  return Uint8Array.from(b);
};

describe('requests', () => {
  it.each([
    [[], ''],
    [[3, 5], '3,5'],
  ])('decodeTakeWav names kept takes %j in "po33-takes" as "%s"', async (ids, header) => {
    reply = () => ({ raw: framed({ report, inspection }, [1, 2, 3]) });
    const body = Uint8Array.from([9, 8, 7]);
    const decoded = await decodeTakeWav(body, ids);
    expect(sent).toHaveLength(1);
    expect(sent[0].command).toBe('po33_decode_take');
    expect(sent[0].headers['po33-takes']).toBe(header);
    expect(Array.from(sent[0].raw!)).toEqual([9, 8, 7]);
    expect(Array.from(decoded.rawBody)).toEqual([1, 2, 3]);
  });

  it.each([
    ['pattern', '0'],
    ['sound', '1'],
  ] as const)('objectBytes of a %s sends po33-kind %s and the selector in decimal', async (kind, code) => {
    reply = () => ({ raw: Uint8Array.from([5]) });
    expect(Array.from(await objectBytes(Uint8Array.from([1]), kind, 7))).toEqual([5]);
    expect(sent[0]).toMatchObject({ command: 'po33_object_bytes', headers: { 'po33-kind': code, 'po33-selector': '7' } });
  });

  it('exportSoundWav sends the selector; a JSON reply where bytes belong is "unexpected response"', async () => {
    reply = () => ({ json: { not: 'bytes' } });
    await expect(exportSoundWav(Uint8Array.from([1]), 255)).rejects.toMatchObject({ code: 'internal', detail: 'unexpected response' });
    expect(sent[0].headers['po33-selector']).toBe('255');
  });

  it('decodeBackupWav and inspectRawBody send the bytes alone, without request headers of their own', async () => {
    reply = (req) => (req.command === 'po33_inspect' ? { json: inspection } : { raw: framed({ report, inspection }) });
    await decodeBackupWav(Uint8Array.from([1, 2]));
    expect(await inspectRawBody(Uint8Array.from([3]))).toEqual(inspection);
    expect(sent.map((s) => [s.command, Object.keys(s.headers).sort()])).toEqual([
      ['po33_decode_wav', ['Content-Type', 'Kestrine-Invoke-Key']],
      ['po33_inspect', ['Content-Type', 'Kestrine-Invoke-Key']],
    ]);
  });

  it('discardTakes sends the ids as a list, nothing for none, and swallows a failure', async () => {
    await discardTakes([]);
    expect(sent).toHaveLength(0);
    reply = () => ({ status: 400, json: 'invalid args `ids`' });
    await expect(discardTakes([4, 2])).resolves.toBeUndefined();
    expect(sent[0]).toMatchObject({ command: 'po33_discard_takes', json: { ids: [4, 2] } });
  });
});

describe('resampling a slot\'s source', () => {
  const floats = (xs: number[]) => new Uint8Array(Float32Array.from(xs).buffer);
  const pcmWav = (bits: number, rate: number, channels: number, frames: number) => {
    const data = frames * channels * (bits / 8);
    const out = new Uint8Array(44 + data + 6).map((_, i) => i & 255);
    writePcmWavHeader(out, { channels, sampleRate: rate, bitsPerSample: bits }, data);
    return new Blob([out]);
  };

  it.each([
    ['16-bit stereo', pcmWav(16, 44100, 2, 5), { 'po33-in-rate': '44100', 'po33-in-format': 's16le/2' }, 20],
    ['16-bit mono', pcmWav(16, 22050, 1, 5), { 'po33-in-rate': '22050', 'po33-in-format': 's16le/1' }, 10],
    ['24-bit stereo', pcmWav(24, 44100, 2, 5), { 'po33-in-rate': '44100', 'po33-in-format': 's24le/2' }, 30],
    ['16-bit four-channel', pcmWav(16, 44100, 4, 5), { 'po33-in-rate': '44100', 'po33-in-format': 's16le/4' }, 40],
    ['32-bit integer stereo', pcmWav(32, 96000, 2, 5), { 'po33-in-rate': '96000', 'po33-in-format': 's32le/2' }, 40],
    ['64-bit integer', pcmWav(64, 44100, 1, 5), null, 0],
    ['already at the output rate', pcmWav(16, 48000, 2, 5), null, 0],
    ['over the limit', pcmWav(16, 8000, 1, 8000 * 3), null, 0],
    ['not a WAV', new Blob([new Uint8Array(100)]), null, 0],
  ])('a %s file goes to the resampler straight from its data chunk, or not at all', async (_name, file, headers, bytes) => {
    reply = () => ({ raw: floats([0.5, -0.5]) });
    const started = await resampleWavFile(file, 48000, 2);
    if (!headers) {
      expect(started).toBeNull();
      expect(sent).toHaveLength(0);
      return;
    }
    expect(Array.from(await started!.result)).toEqual([0.5, -0.5]);
    expect(started!.frames).toBe(5);
    expect(sent[0]).toMatchObject({ command: 'po33_resample', headers: { ...headers, 'po33-out-rate': '48000' } });
    // The data chunk alone: the header's 44 bytes and what follows the chunk stay behind.
    expect(Array.from(sent[0].raw!)).toEqual(Array.from({ length: bytes }, (_, i) => (44 + i) & 255));
  });

  it('a long 16-bit file goes as parts side by side, then one call resamples them; a failed part stops it', async () => {
    const frames = RESAMPLE_PARTS_FROM / 4 + 3;
    const file = pcmWav(16, 44100, 2, frames);
    reply = (req) => (req.headers['po33-part'] ? { json: null } : { raw: floats([0.5]) });
    const started = await resampleWavFile(file, 48000, 60);
    expect(Array.from(await started!.result)).toEqual([0.5]);
    const parts = sent.slice(0, -1);
    const last = sent.at(-1)!;
    expect(parts.map((p) => p.headers['po33-part']).sort()).toEqual(['0/4', '1/4', '2/4', '3/4']);
    const gather = last.headers['po33-gather'];
    for (const p of parts) {
      expect(p).toMatchObject({ command: 'po33_resample', headers: { 'po33-gather': gather, 'po33-in-frames': String(frames), 'po33-in-format': 's16le/2' } });
    }
    // The parts, in their order, are the data chunk.
    const ordered = [...parts].sort((a, b) => a.headers['po33-part'].localeCompare(b.headers['po33-part']));
    const joined = ordered.flatMap((p) => Array.from(p.raw!));
    expect(joined.length).toBe(frames * 4);
    expect(joined.every((b, i) => b === ((44 + i) & 255))).toBe(true);
    expect(last).toMatchObject({ command: 'po33_resample', headers: { 'po33-in-rate': '44100', 'po33-out-rate': '48000' } });
    expect(last.headers['po33-part']).toBeUndefined();
    expect(last.raw!.length).toBe(0);

    sent = [];
    reply = (req) => (req.headers['po33-part'] === '2/4' ? { status: 400, json: { code: 'body-invalid', detail: 'x' } } : { json: null });
    const failing = await resampleWavFile(file, 48000, 60);
    await expect(failing!.result).rejects.toMatchObject({ code: 'body-invalid' });
    expect(sent.every((r) => r.headers['po33-part'])).toBe(true);
  });

  it('a long file goes whole from the desktop window, whose uploads gain nothing from parts', async () => {
    overrideTransport({ kind: 'webkit', invokeKey: 'k', ipcBase: '/ipc/', eventsUrl: null, platform: 'linux' });
    const frames = RESAMPLE_PARTS_FROM / 4 + 3;
    reply = () => ({ raw: floats([0.5]) });
    const started = await resampleWavFile(pcmWav(16, 44100, 2, frames), 48000, 60);
    expect(Array.from(await started!.result)).toEqual([0.5]);
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ command: 'po33_resample', headers: { 'po33-in-rate': '44100', 'po33-out-rate': '48000', 'po33-in-format': 's16le/2' } });
    expect(sent[0].raw!.length).toBe(frames * 4);
  });

  it('answers with a resample started early, and sends the samples (their Blob when offered) when it failed', async () => {
    reply = () => ({ raw: floats([1, 2, 3]) });
    const samples = Float32Array.from([0.25, 0.5]);
    offerResampled(samples, 44100, 48000, Promise.resolve(Float32Array.from([7])));
    expect(Array.from(await resampleMono(samples, 44100, 48000))).toEqual([7]);
    expect(sent).toHaveLength(0);
    offerResampled(samples, 44100, 48000, Promise.reject(new Error('gone')));
    offerSamplesBlob(samples, new Blob([samples]));
    expect(Array.from(await resampleMono(samples, 44100, 48000))).toEqual([1, 2, 3]);
    expect(sent[0]).toMatchObject({ command: 'po33_resample', headers: { 'po33-in-rate': '44100', 'po33-out-rate': '48000' } });
    expect(sent[0].headers['po33-in-format']).toBeUndefined();
    expect(Array.from(new Float32Array(sent[0].raw!.slice().buffer))).toEqual([0.25, 0.5]);
  });
});

describe('native failures', () => {
  it.each([
    ['keeps the take of a kept-take failure', { code: 'body-invalid', detail: 'input truncated', take: 3 }, { code: 'body-invalid', detail: 'input truncated', take: 3 }],
    ['has no take without one', { code: 'not-wav', detail: 'not a RIFF/WAVE file' }, { code: 'not-wav', detail: 'not a RIFF/WAVE file', take: undefined }],
    ['reads a missing detail as empty', { code: 'mono' }, { code: 'mono', detail: '', take: undefined, message: 'mono: ' }],
    ['drops a take that is not a number', { code: 'internal', detail: 'x', take: '3' }, { code: 'internal', take: undefined }],
    ['turns a plain error text into internal', 'invalid args `ids`', { code: 'internal', detail: 'invalid args `ids`' }],
  ])('%s', async (_name, value, want) => {
    reply = () => ({ status: 400, json: value });
    const err = await decodeTakeWav(Uint8Array.from([1])).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Po33Error);
    expect(err).toMatchObject({ name: 'Po33Error', ...want });
  });

  it.each([
    ['a thrown text', 'boom', { code: 'internal', detail: 'boom', message: 'internal: boom' }],
    ['a Po33Error', new Po33Error('take-missing', 'take 1 is no longer kept', 7), { code: 'take-missing', take: 7 }],
    ['a JSON parse failure', new SyntaxError('Unexpected token'), { code: 'internal', detail: 'Unexpected token' }],
  ])('asPo33Error of %s', (_name, value, want) => {
    expect(asPo33Error(value)).toMatchObject(want);
  });

  it('an unreachable native side is internal with the bridge text', async () => {
    vi.stubGlobal('fetch', async () => { throw new TypeError('Failed to fetch'); });
    await expect(decodeBackupWav(Uint8Array.from([1]))).rejects.toMatchObject({ code: 'internal', detail: expect.stringContaining('Failed to fetch') });
  });
});

describe('parseDecodeResponse', () => {
  it('a reply of exactly 4 + N bytes has an empty body; "merge": null leaves merge out', () => {
    const decoded = parseDecodeResponse(framed({ report, inspection, merge: null }));
    expect(decoded.rawBody.length).toBe(0);
    expect('merge' in decoded).toBe(false);
  });

  it('keeps merge and copies the body out of the reply', () => {
    const merge = { takes: [1, 2], singleCopyPackets: 0, realignments: 1, joined: [] };
    const reply = framed({ report, inspection, merge }, [7, 8]);
    const decoded = parseDecodeResponse(reply);
    expect(decoded.merge).toEqual(merge);
    reply[reply.length - 1] = 0;
    expect(Array.from(decoded.rawBody)).toEqual([7, 8]);
    expect(decoded.rawBody.buffer).not.toBe(reply.buffer);
  });

  it.each([
    ['N beyond the reply', framed({ report, inspection }, [], 400)],
    ['N = length - 3', framed({ report, inspection }, [], 1 + JSON.stringify({ report, inspection }).length)],
    ['fewer than 4 bytes', Uint8Array.from([1, 0])],
    ['bad JSON', Uint8Array.from([2, 0, 0, 0, 0x7b, 0x7b])],
  ])('%s rejects with internal through the decode calls', async (_name, bytes) => {
    reply = () => ({ raw: bytes });
    await expect(decodeBackupWav(Uint8Array.from([1]))).rejects.toMatchObject({ name: 'Po33Error', code: 'internal' });
  });
});

describe('staged bodies on Android', () => {
  beforeEach(() => useTransport('android'));

  it('sends 3,145,729 bytes as two pieces, the second the base64 of one byte, then names the upload', async () => {
    reply = (req) => {
      if (req.command === 'po33_upload_begin') return { json: 12 };
      if (req.command === 'po33_decode_take') return { raw: framed({ report, inspection }) };
      return { json: null };
    };
    const body = new Uint8Array(3_145_729);
    body[3_145_728] = 0xfb;
    await decodeTakeWav(body, [4]);
    expect(sent.map((s) => s.command)).toEqual(['po33_upload_begin', 'po33_upload_chunk', 'po33_upload_chunk', 'po33_decode_take']);
    expect(sent[0].json).toEqual({ total: 3_145_729 });
    expect(sent.slice(1, 3).map((s) => (s.json as { offset: number }).offset)).toEqual([0, 3_145_728]);
    expect((sent[2].json as { data: string }).data).toBe('+w==');
    expect((sent[1].json as { data: string }).data.length).toBe(4_194_304);
    expect(sent[3]).toMatchObject({ json: {}, headers: { 'po33-takes': '4', 'po33-upload': '12', 'Content-Type': 'application/json' } });
  });

  it('reads the piece size at each call', async () => {
    upload.chunkBytes = 2;
    reply = (req) => (req.command === 'po33_upload_begin' ? { json: 1 } : { json: null });
    await inspectRawBody(Uint8Array.from([1, 2, 3]));
    expect(sent.filter((s) => s.command === 'po33_upload_chunk').map((s) => (s.json as { data: string }).data)).toEqual(['AQI=', 'Aw==']);
  });

  it.each([
    ['a failing piece discards the upload', 'po33_upload_chunk', ['po33_upload_begin', 'po33_upload_chunk', 'po33_upload_discard']],
    ['a failing command discards the upload', 'po33_decode_wav', ['po33_upload_begin', 'po33_upload_chunk', 'po33_decode_wav', 'po33_upload_discard']],
    ['a failing begin discards nothing', 'po33_upload_begin', ['po33_upload_begin']],
  ])('%s', async (_name, failing, commands) => {
    reply = (req) => {
      if (req.command === failing) return { status: 400, json: { code: 'upload', detail: 'a chunk out of order' } };
      return req.command === 'po33_upload_begin' ? { json: 5 } : { json: null };
    };
    await expect(decodeBackupWav(Uint8Array.from([1]))).rejects.toMatchObject({ code: 'upload', detail: 'a chunk out of order' });
    await new Promise((r) => setTimeout(r, 0));
    expect(sent.map((s) => s.command)).toEqual(commands);
    if (commands.includes('po33_upload_discard')) expect(sent.at(-1)!.json).toEqual({ id: 5 });
  });
});

describe('bytes', () => {
  it('toBase64 matches the standard encoding across its 32,768-byte slices', () => {
    const bytes = Uint8Array.from({ length: 70_001 }, (_, i) => (i * 7) & 0xff);
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  it.each([
    ['stereo', wav(2), 2],
    ['mono', wav(1), 1],
    ['a 3-byte odd chunk before fmt', wav(2, [0x6a, 0x75, 0x6e, 0x6b, 3, 0, 0, 0, 1, 2, 3, 0]), 2],
    ['not RIFF', Uint8Array.from([0x4f, 0x67, 0x67, 0x53, 0, 0, 0, 0, 0, 0, 0, 0]), null],
    ['no fmt chunk', wav(2).subarray(0, 12), null],
  ])('wavChannelCount of %s', (_name, bytes, want) => {
    expect(wavChannelCount(bytes)).toBe(want);
  });

  it('readFileBytes reads a long file a piece at a time into the same bytes, and refuses one that changed', async () => {
    const bytes = Uint8Array.from({ length: 2 * READ_PIECE_BYTES + 5 }, (_, i) => (i * 13) & 0xff);
    const blob = new Blob([bytes]);
    const slice = vi.spyOn(blob, 'slice');
    const read = await readFileBytes(blob);
    expect(slice).toHaveBeenCalledTimes(3);
    expect(read.length).toBe(bytes.length);
    expect(read.every((v, i) => v === bytes[i])).toBe(true);
    const shrinking = new Blob([bytes]);
    shrinking.slice = (start?: number) => new Blob([bytes.subarray(start ?? 0, (start ?? 0) + 10)]);
    await expect(readFileBytes(shrinking)).rejects.toThrow('the file changed while it was read');
  });

  it('encodeStereoWav interleaves left first over the shorter channel', () => {
    const out = encodeStereoWav(Float32Array.from([0.5, 0.5, 0.5]), Float32Array.from([-0.5, -0.5]), 44100);
    const view = new DataView(out.buffer);
    expect([view.getUint16(22, true), view.getUint32(24, true), view.getUint32(40, true)]).toEqual([2, 44100, 12]);
    expect(Array.from(out.subarray(44, 50))).toEqual([0, 0, 0x40, 0, 0, 0xc0]);
  });
});

describe('detection', () => {
  it('a mono WAV is no PO-33 backup, without asking the native side', async () => {
    expect(await detectPo33(wav(1))).toBeNull();
    expect(sent).toHaveLength(0);
  });

  it('a stereo WAV that does not decode is no PO-33 backup', async () => {
    reply = () => ({ status: 400, json: { code: 'not-found', detail: 'no start packet' } });
    expect(await detectPo33(wav(2))).toBeNull();
    expect(sent.map((s) => s.command)).toEqual(['po33_decode_wav']);
  });

  it('a stereo WAV that decodes is answered with its backup', async () => {
    const decodePo33 = vi.fn(async () => ({ report, inspection, rawBody: new Uint8Array(0) }) as never);
    expect(await detectPo33(wav(2), { decodePo33 })).toMatchObject({ inspection });
  });

  it.each([
    [{ patches: [], patterns: [], state: null }, false],
    [{ patches: [{}], patterns: [], state: null }, true],
    [{ patches: [], patterns: [{}], state: null }, true],
    [{ patches: [], patterns: [], state: {} }, true],
  ])('po32HasData(%j) is %s, and so is detectPo32', async (decoded, want) => {
    expect(po32HasData(decoded)).toBe(want);
    expect(await detectPo32(new Blob([]), { decodePo32: async () => decoded })).toBe(want);
  });

  it('detectPo32 answers false when decoding fails', async () => {
    expect(await detectPo32(new Blob([]), { decodePo32: async () => { throw new Error('EncodingError'); } })).toBe(false);
  });
});
