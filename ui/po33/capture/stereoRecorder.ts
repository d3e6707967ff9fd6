// Lossless two-channel capture of a PO-33 backup: processing off, two channels asked for,
// the context at the track's own rate (the engine's own where it converts), every frame kept in a spool up to the budget.
import {
  FLUSH_WAIT_MS, INPUT_DIDNT_START, RecorderCore, Spool, SpoolPool, browserCaptureEnv, contextRuns, levelOf, rawAudioConstraints,
  switchOffProcessing, type CaptureEnv, type RecorderHandlers, type StarvationReport, type TakeRecorderLike,
} from '@kestrine/capture';
import { addWorkletOnce } from '@kestrine/dsp';
import { alignChannels, captureBudgetSecs, inputLabel } from './stereo';
import { STEREO_CAPTURE_FRAMES, STEREO_CAPTURE_NAME } from './stereoCapture';
import stereoCaptureUrl from './stereoCapture.worklet?worker&url';

export class MonoInputError extends Error {
  constructor() {
    super('mono input');
    this.name = 'MonoInputError';
  }
}

export class InputRateError extends Error {
  readonly sampleRate: number;
  constructor(sampleRate: number) {
    super(`input runs at ${sampleRate} Hz`);
    this.name = 'InputRateError';
    this.sampleRate = sampleRate;
  }
}

export interface StereoTake {
  left: Float32Array;
  right: Float32Array;
  sampleRate: number;
  gaps?: number;
  /** Frames the right channel ran late by, and was moved back (negative: the left). */
  slip?: number;
}

const rateFits = (rate: number) => rate > 36_000 && rate <= 96_000;

/** One pool for every take of the run, so a second take reuses the first one's chunks. */
export const stereoPool = new SpoolPool();

export class StereoRecorder extends RecorderCore implements TakeRecorderLike {
  inputName = '';
  sampleRate: number | null = null;
  private spool: Spool | null = null;
  private nextBuffer: (() => void) | null = null;
  private fullSent = false;

  constructor(env: CaptureEnv = browserCaptureEnv, private readonly pool: SpoolPool = stereoPool) {
    super(env);
  }

  async start(deviceId: string | null, handlers: RecorderHandlers): Promise<void> {
    if (this.recording || this.stream) throw new Error('already recording');
    // WebKitGTK's window resamples a track asked for 48 kHz to its own rate and back, and
    // under load repeats blocks inside that stage where no filter can see them. Can go when
    // WebKitGTK (2.50 here) hands a track over at the rate it was asked for, without that
    // round trip: the window's po33-backup test (a 48 kHz microphone) then passes asking 48 kHz.
    const ownRate = this.env.capturesAtContextRate?.() ?? false;
    const stream = await this.env.getUserMedia({
      audio: rawAudioConstraints(deviceId, ownRate ? { channelCount: { ideal: 2 } } : { channelCount: { ideal: 2 }, sampleRate: { ideal: 48_000 } }),
    });
    this.stream = stream;
    try {
      const track = stream.getAudioTracks()[0];
      await switchOffProcessing(track);
      const settings = (track?.getSettings?.() ?? {}) as MediaTrackSettings;
      const judged = judgeChannels(settings, track);
      this.inputName = inputLabel(await this.trackName(track, settings), judged ?? settings.channelCount);
      if (judged === 1) throw new MonoInputError();
      const trackRate = settings.sampleRate;
      if (trackRate && !rateFits(trackRate)) throw new InputRateError(trackRate);
      const ctx = this.env.createContext(ownRate ? undefined : trackRate || undefined);
      this.ctx = ctx;
      if (!rateFits(ctx.sampleRate)) throw new InputRateError(ctx.sampleRate);
      if (!(await contextRuns(ctx))) throw new Error(INPUT_DIDNT_START);
      const rate = ctx.sampleRate;
      this.sampleRate = rate;
      this.spool = new Spool(Math.ceil(rate * captureBudgetSecs(rate)), { pool: this.pool });
      this.gaps = 0;
      this.fullSent = false;

      const source = ctx.createMediaStreamSource(stream);
      const splitter = ctx.createChannelSplitter(2);
      const analysers = [ctx.createAnalyser(), ctx.createAnalyser()];
      source.connect(splitter);
      analysers.forEach((a, i) => {
        a.fftSize = 256;
        splitter.connect(a, i);
      });
      const silent = this.silentSink(ctx);
      this.nodes.push(source, splitter, ...analysers, silent);

      const keep = (left: Float32Array, right: Float32Array) => {
        const n = Math.min(left.length, right.length);
        const taken = this.spool?.append(left, right, n) ?? 0;
        if ((taken < n || this.spool?.full) && !this.fullSent) {
          this.fullSent = true;
          handlers.onFull?.();
        }
      };

      if (await addWorkletOnce(ctx, stereoCaptureUrl)) {
        const node = this.env.createWorkletNode(ctx, STEREO_CAPTURE_NAME, {
          numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
          channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'discrete',
        });
        node.port.onmessage = (event: MessageEvent) => {
          const data = event.data as { left?: Float32Array; right?: Float32Array; starvation?: StarvationReport; done?: boolean };
          this.report(data);
          if (data?.left && data.right) keep(data.left, data.right);
          else if (data?.done) this.flushed?.();
        };
        source.connect(node);
        node.connect(silent);
        this.worklet = node;
        this.nodes.push(node);
      } else {
        // Kept: a context that cannot add the worklet (no audioWorklet outside a secure
        // context, or a module that failed to load) must still record, without a message.
        // WebKitGTK and Chromium both have worklets on the app's origins, so only a module
        // that failed to load reaches this node.
        const processor = ctx.createScriptProcessor(STEREO_CAPTURE_FRAMES, 2, 2);
        processor.channelCountMode = 'explicit';
        processor.channelInterpretation = 'discrete';
        let expected = -1;
        processor.onaudioprocess = (event) => {
          const input = event.inputBuffer;
          const left = new Float32Array(input.getChannelData(0));
          const right = input.numberOfChannels > 1 ? new Float32Array(input.getChannelData(1)) : new Float32Array(left.length);
          // A buffer that starts past where the last one ended means one was skipped.
          if (expected >= 0 && event.playbackTime - expected > (0.5 * input.length) / rate) this.gaps++;
          expected = event.playbackTime + input.length / rate;
          keep(left, right);
          this.nextBuffer?.();
        };
        source.connect(processor);
        processor.connect(silent);
        this.nodes.push(processor);
      }

      this.takeHeadStart(source, [splitter]);
      const blocks = [new Float32Array(256), new Float32Array(256)];
      this.tickEachFrame(() => {
        analysers[0].getFloatTimeDomainData(blocks[0]);
        analysers[1].getFloatTimeDomainData(blocks[1]);
        handlers.onLevels(levelOf(blocks[0]), levelOf(blocks[1]));
      });
      this.recording = true;
    } catch (error) {
      this.teardown();
      throw error;
    }
  }

  private async trackName(track: MediaStreamTrack | undefined, settings: MediaTrackSettings): Promise<string> {
    if (track?.label) return track.label;
    if (!settings.deviceId) return '';
    try {
      const devices = await this.env.enumerateDevices();
      return devices.find((d) => d.kind === 'audioinput' && d.deviceId === settings.deviceId)?.label ?? '';
    } catch {
      return '';
    }
  }

  async stop(): Promise<StereoTake> {
    if (!this.recording || !this.ctx || !this.spool) throw new Error('not recording');
    this.stopTicks();
    if (!(await this.catchUp())) throw new Error('not recording');
    const rate = this.ctx.sampleRate;
    const worklet = this.worklet;
    const wait = worklet ? FLUSH_WAIT_MS : 2 * (STEREO_CAPTURE_FRAMES / rate) * 1000 + 50;
    await this.waitForLast(wait, (done) => {
      if (worklet) {
        this.flushed = done;
        worklet.port.postMessage('flush');
      } else {
        this.nextBuffer = done;
      }
    }, () => {
      if (worklet && this.spool && this.spool.frames > 0) this.gaps = Math.max(this.gaps, 1);
    });
    const taken = this.spool.toChannels();
    const { left, right, slip } = alignChannels(taken.left, taken.right);
    const gaps = this.gaps;
    this.teardown();
    return { left, right, sampleRate: rate, ...(gaps > 0 ? { gaps } : {}), ...(slip !== 0 ? { slip } : {}) };
  }

  /** Releases everything; safe at any time. */
  teardown(): void {
    this.nextBuffer = null;
    this.releaseAll();
    this.spool?.reset();
    this.spool = null;
  }
}

/** 2 for stereo, 1 for mono, null when neither the setting nor the capabilities say. */
function judgeChannels(settings: MediaTrackSettings, track: MediaStreamTrack | undefined): 1 | 2 | null {
  const set = settings.channelCount;
  if (typeof set === 'number' && set >= 2) return 2;
  if (set === 1) return 1;
  const caps = (track?.getCapabilities?.() ?? {}) as { channelCount?: { max?: number } };
  const max = caps.channelCount?.max;
  if (typeof max === 'number' && max >= 2) return 2;
  if (max === 1) return 1;
  return null;
}
