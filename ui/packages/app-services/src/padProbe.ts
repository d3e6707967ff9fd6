// Pad to sound time: every Studio pad press measured while beta tester mode is on, the
// 40 newest kept in memory only.
import { Listeners } from '@kestrine/native';
import { isBetaMode } from './beta/featureFlags';

export interface PadProbeSample {
  renderMs: number;
  pressToStartMs: number;
  audioSeconds: number;
  baseLatencyMs: number;
  outputLatencyMs: number;
}

export interface PadProbe {
  rendered(seconds: number): void;
  started(context: BaseAudioContext): void;
}

export const MAX_SAMPLES = 40;
export const TARGET_MS = 100;

let samples: readonly PadProbeSample[] = [];
const listeners = new Listeners();
const notify = () => {
  listeners.notify();
};

export const padSamples = {
  list: (): readonly PadProbeSample[] => samples,
  subscribe(listener: () => void): () => void {
    return listeners.add(listener);
  },
  clear(): void {
    samples = [];
    notify();
  },
  /** Newest last; the oldest drops out past 40. */
  add(sample: PadProbeSample): void {
    samples = [...samples, sample].slice(-MAX_SAMPLES);
    notify();
  },
};

const latencyMs = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value * 1000 : 0);

/** Called by the Studio's pad preview at the press; nothing while beta tester mode is off. */
export function startPadProbe(now: () => number = () => performance.now(), beta: () => boolean = isBetaMode): PadProbe | null {
  if (!beta()) return null;
  const press = now();
  let renderMs = 0;
  let audioSeconds = 0;
  return {
    rendered(seconds) {
      renderMs = now() - press;
      audioSeconds = seconds;
    },
    started(context) {
      const c = context as BaseAudioContext & { baseLatency?: number; outputLatency?: number };
      padSamples.add({
        renderMs,
        pressToStartMs: now() - press,
        audioSeconds,
        baseLatencyMs: latencyMs(c.baseLatency),
        outputLatencyMs: latencyMs(c.outputLatency),
      });
    },
  };
}

export function median(values: readonly number[]): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export const pressToSound = (s: PadProbeSample) => s.pressToStartMs + s.baseLatencyMs + s.outputLatencyMs;

export interface ProbeSummary {
  count: number;
  renderMs: number;
  pressToStartMs: number;
  pressToSoundMs: number;
  worstPressToSoundMs: number;
  audioSeconds: number;
  baseLatencyMs: number;
  outputLatencyMs: number;
}

export function summarise(list: readonly PadProbeSample[]): ProbeSummary {
  const of = (pick: (s: PadProbeSample) => number) => median(list.map(pick));
  return {
    count: list.length,
    renderMs: of((s) => s.renderMs),
    pressToStartMs: of((s) => s.pressToStartMs),
    pressToSoundMs: of(pressToSound),
    worstPressToSoundMs: Math.max(0, ...list.map(pressToSound)),
    audioSeconds: of((s) => s.audioSeconds),
    baseLatencyMs: of((s) => s.baseLatencyMs),
    outputLatencyMs: of((s) => s.outputLatencyMs),
  };
}

export const formatMs = (ms: number) => `${Math.round(ms)} ms`;
export const formatSeconds = (s: number) => `${s.toFixed(1)} s`;
export const pressWord = (n: number) => (n === 1 ? 'press' : 'presses');

/** The copied report, lines joined with line feeds. */
export function probeReport(summary: ProbeSummary, userAgent: string): string {
  return [
    `Pad-to-sound probe, ${summary.count} ${pressWord(summary.count)}`,
    `Press to sound (median, estimated): ${formatMs(summary.pressToSoundMs)}, worst ${formatMs(summary.worstPressToSoundMs)}`,
    `Press to start (median): ${formatMs(summary.pressToStartMs)}`,
    `Render over IPC (median): ${formatMs(summary.renderMs)}`,
    `Audio returned per press (median): ${formatSeconds(summary.audioSeconds)}`,
    `Audio context latency: base ${formatMs(summary.baseLatencyMs)}, output ${formatMs(summary.outputLatencyMs)}`,
    userAgent,
  ].join('\n');
}
