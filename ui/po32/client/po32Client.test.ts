import { afterEach, describe, expect, it } from 'vitest';
import { InvokeError } from '@kestrine/native';
import { po32Client, pcmFromReply } from './po32Client';
import { defaultParams, morphParams, PARAM_KEYS } from './params';
import { floatBytes, installFakeNative } from '../../packages/app-services/src/fakeNative.test-support';

let native: ReturnType<typeof installFakeNative> | null = null;
afterEach(() => {
  native?.uninstall();
  native = null;
});

describe('pcmFromReply', () => {
  const fourFloats = floatBytes([0.5, -1, 0.25, 1]);
  const misaligned = new Uint8Array(fourFloats.length + 1);
  misaligned.set(fourFloats, 1);
  const cases: Array<[string, unknown, number[] | string]> = [
    ['a 6-byte reply fails with the command and length', new Uint8Array(6), 'po32_render_kit: PCM byte length 6 is not a multiple of 4'],
    ['an empty reply is an empty buffer', new ArrayBuffer(0), []],
    ['a byte buffer', fourFloats.buffer, [0.5, -1, 0.25, 1]],
    ['a misaligned view is copied first', misaligned.subarray(1), [0.5, -1, 0.25, 1]],
    ['an array of byte values', Array.from(fourFloats), [0.5, -1, 0.25, 1]],
  ];
  it.each(cases)('%s', (_name, reply, expected) => {
    if (typeof expected === 'string') expect(() => pcmFromReply('po32_render_kit', reply)).toThrow(expected);
    else expect(Array.from(pcmFromReply('po32_render_kit', reply))).toEqual(expected);
  });

  it('views an aligned reply in place', () => {
    const buffer = floatBytes([1, 2]).buffer;
    expect(pcmFromReply('po32_synth_hit', buffer).buffer).toBe(buffer);
  });
});

describe('po32Client requests', () => {
  const p = defaultParams();
  const q = { ...p, level: 0.3 };
  const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ['synthHit defaults velocity 100', () => po32Client.synthHit(p), 'po32_synth_hit', { params: p, velocity: 100, sampleRate: 44100 }],
    ['synthHit passes its velocity', () => po32Client.synthHit(p, 127), 'po32_synth_hit', { params: p, velocity: 127, sampleRate: 44100 }],
    ['renderInstrument sends a missing morph as null', () => po32Client.renderInstrument(3, p, q), 'po32_render_instrument',
      { instrument: 3, left: p, right: q, morph: null, sampleRate: 44100 }],
    ['renderKit', () => po32Client.renderKit([{ instrument: 1, left: p, right: q, morph: 0.5 }]), 'po32_render_kit',
      { instruments: [{ instrument: 1, left: p, right: q, morph: 0.5 }], sampleRate: 44100 }],
    ['renderPattern', () => po32Client.renderPattern([{ step: 0, instrument: 1, fillRate: 1, accent: true }], 2, 124, 3, 0.25),
      'po32_render_pattern',
      { steps: [{ step: 0, instrument: 1, fillRate: 1, accent: true }], patternNumber: 2, tempo: 124, swingTimes12: 3, morph: 0.25, sampleRate: 44100 }],
    ['renderSnapshot without a chain', () => po32Client.renderSnapshot([], [{ patternNumber: 0, steps: [] }], 120, 0),
      'po32_render_snapshot',
      { instruments: [], patterns: [{ patternNumber: 0, steps: [] }], tempo: 120, swingTimes12: 0, patternChain: null, sampleRate: 44100 }],
  ];
  it.each(cases)('%s', async (_name, call, command, args) => {
    native = installFakeNative(() => ({ bytes: floatBytes([0.1, 0]) }));
    const samples = await call();
    expect(native.calls).toHaveLength(1);
    expect(native.calls[0].command).toBe(command);
    expect(native.calls[0].args).toEqual(args);
    expect(samples).toBeInstanceOf(Float32Array);
    expect((samples as Float32Array).length).toBe(2);
  });

  it('sends decode samples as raw f32 bodies with the rate header, the rate defaulting to 44100', async () => {
    native = installFakeNative((call) => ({
      json: call.command === 'po32_decode_takes'
        ? { outcome: 'incomplete', takes: [], takeId: 1 }
        : { packetCount: 0, done: false, patches: [], patterns: [], state: null, recovery: null },
    }));
    await po32Client.decodeTransfer(new Float32Array([0.5, -0.5]));
    const merged = await po32Client.decodeTakes([{ samples: [1], sampleRate: 48000 }]);
    expect(native.calls.map((c) => [c.command, c.headers['po32-sample-rate'], Array.from(new Float32Array(c.body!.slice().buffer))])).toEqual([
      ['po32_decode_transfer', '44100', [0.5, -0.5]],
      ['po32_decode_takes', '48000', [1]],
    ]);
    expect(merged).toEqual({ outcome: 'incomplete', takes: [] });
  });

  // The native side as it keeps takes: ids from 1, a forgotten one refused by its text.
  function keepingNative(forget: Set<number> = new Set()) {
    let last = 0;
    return installFakeNative((call) => {
      const named = (call.headers['po32-takes'] ?? '').split(',').filter(Boolean).map(Number);
      const gone = named.find((id) => forget.has(id));
      if (gone !== undefined) return { error: `take ${gone} is no longer kept` };
      const silent = new Float32Array(call.body!.slice().buffer)[0] === 0;
      if (silent) return { json: { outcome: 'noTransfer', noTransferTake: named.length, takeId: null } };
      return { json: { outcome: 'complete', named, takeId: ++last } };
    });
  }
  const sent = () => native!.calls.map((c) => [Array.from(new Float32Array(c.body!.slice().buffer)), c.headers['po32-takes'] ?? '']);

  it('sends each take of a capture once, naming the kept ones in order', async () => {
    native = keepingNative();
    const [a, b, c] = [new Float32Array([1]), new Float32Array([2]), new Float32Array([3])];
    await po32Client.decodeTakes([{ samples: a }]);
    await po32Client.decodeTakes([{ samples: a }, { samples: b }]);
    expect(await po32Client.decodeTakes([{ samples: a }, { samples: b }, { samples: c }])).toEqual({ outcome: 'complete', named: [1, 2] });
    expect(sent()).toEqual([[[1], ''], [[2], '1'], [[3], '1,2']]);
  });

  it('sends a take never kept, and one repeated in the list, again', async () => {
    native = keepingNative();
    const [a, silent] = [new Float32Array([1]), new Float32Array([0])];
    const r = await po32Client.decodeTakes([{ samples: a }, { samples: silent }, { samples: a }]);
    expect(r).toEqual({ outcome: 'noTransfer', noTransferTake: 1 });
    expect(await po32Client.decodeTakes([{ samples: a }, { samples: a }])).toEqual({ outcome: 'complete', named: [1] });
    expect(sent()).toEqual([[[1], ''], [[0], '1'], [[1], '1']]);
  });

  it('sends every take again when the native side no longer keeps one', async () => {
    const forget = new Set<number>();
    native = keepingNative(forget);
    const [a, b] = [new Float32Array([1]), new Float32Array([2])];
    await po32Client.decodeTakes([{ samples: a }]);
    forget.add(1);
    expect(await po32Client.decodeTakes([{ samples: a }, { samples: b }])).toEqual({ outcome: 'complete', named: [2] });
    expect(sent()).toEqual([[[1], ''], [[2], '1'], [[1], ''], [[2], '2']]);
  });

  // A capture's first take: decoded once, kept natively when its decode read it as a take.
  it.each([
    ['kept: the merge names it and sends no samples', 7, [['po32_decode_transfer', '1', '', 4], ['po32_decode_takes', '', '7', 0]]],
    ['not kept: the merge sends it', null, [['po32_decode_transfer', '1', '', 4], ['po32_decode_takes', '', '', 4]]],
  ] as const)('a first take decoded to keep, %s', async (_name, takeId, calls) => {
    const transfer = { packetCount: 2, done: false, patches: [], patterns: [], state: null, recovery: null };
    native = installFakeNative((call) => ({
      json: call.command === 'po32_decode_transfer' ? { ...transfer, takeId } : { outcome: 'incomplete', takes: [], takeId: null },
    }));
    const samples = new Float32Array([0.5]);
    expect(await po32Client.decodeTransfer(samples, 48000, { keepTake: true })).toEqual(transfer);
    expect(await po32Client.decodeTakes([{ samples, sampleRate: 48000 }])).toEqual({ outcome: 'incomplete', takes: [] });
    expect(native.calls.map((c) => [c.command, c.headers['po32-keep-take'] ?? '', c.headers['po32-takes'] ?? '', c.body!.byteLength]))
      .toEqual(calls);
  });

  it('passes other failures of a takes decode on unchanged', async () => {
    native = installFakeNative(() => ({ error: 'unsupported sample rate: 1000' }));
    await expect(po32Client.decodeTakes([{ samples: [1], sampleRate: 1000 }])).rejects.toThrow('unsupported sample rate: 1000');
    expect(native.calls).toHaveLength(1);
  });

  it('passes a native failure on unchanged', async () => {
    native = installFakeNative(() => ({ error: 'velocity out of range (0..127)' }));
    const error = await po32Client.synthHit(defaultParams(), 128).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(InvokeError);
    expect((error as Error).message).toBe('velocity out of range (0..127)');
  });

  it('fails a 6-byte render reply with the PCM length text', async () => {
    native = installFakeNative(() => ({ bytes: new Uint8Array(6) }));
    await expect(po32Client.renderKit([])).rejects.toThrow('po32_render_kit: PCM byte length 6 is not a multiple of 4');
  });
});

describe('params', () => {
  it('defaultParams gives a fresh record of all 21 keys', () => {
    const a = defaultParams();
    a.level = 0;
    expect(defaultParams().level).toBe(0.8);
    expect(Object.keys(a)).toEqual([...PARAM_KEYS]);
  });

  it('morphParams is linear and unclamped', () => {
    const left = { ...defaultParams(), level: 0.2, oscFreq: 0.5 };
    const right = { ...defaultParams(), level: 1, oscFreq: 0.1 };
    expect(morphParams(left, right, 0.25)).toMatchObject({ level: 0.4, oscFreq: 0.4 });
    expect(morphParams(left, right, 2).level).toBeCloseTo(1.8);
  });
});
