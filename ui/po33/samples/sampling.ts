// The timed run that plays one slot into the PO-33 while the user holds record + key.

export type SamplingStep =
  | { kind: 'countIn'; count: number }
  | { kind: 'hold' }
  | { kind: 'playing' }
  | { kind: 'release' }
  | { kind: 'stopped' };

export interface SamplingPlayback {
  done: Promise<void>;
  stop(): void;
}

export interface SamplingDeps {
  /** Plays mono samples at the given rate (`playPcm`). */
  play(samples: Float32Array, sampleRate: number): SamplingPlayback;
  sleep(ms: number): Promise<void>;
}

export interface SamplingRun {
  /** True when the run played to its end. */
  done: Promise<boolean>;
  stop(): void;
}

export const SAMPLING_RATE = 48000;
const COUNT_IN_MS = 1000;
const HOLD_MS = 300;

export function runSampling(audio: Float32Array, onStep: (step: SamplingStep) => void, deps: SamplingDeps): SamplingRun {
  let stopped = false;
  let playback: SamplingPlayback | null = null;
  let wake: (() => void) | null = null;
  // A stop ends a wait at once rather than after the rest of the second.
  const wait = (ms: number) => new Promise<void>((resolve) => {
    wake = resolve;
    deps.sleep(ms).then(resolve, resolve);
  });

  const run = async (): Promise<boolean> => {
    const halted = () => {
      onStep({ kind: 'stopped' });
      return false;
    };
    for (const count of [3, 2, 1]) {
      if (stopped) return halted();
      onStep({ kind: 'countIn', count });
      await wait(COUNT_IN_MS);
    }
    if (stopped) return halted();
    onStep({ kind: 'hold' });
    await wait(HOLD_MS);
    if (stopped) return halted();
    onStep({ kind: 'playing' });
    try {
      playback = deps.play(audio, SAMPLING_RATE);
      await playback.done;
    } catch {
      return halted();
    }
    if (stopped) return halted();
    onStep({ kind: 'release' });
    return true;
  };

  return {
    done: run(),
    stop() {
      stopped = true;
      wake?.();
      try {
        playback?.stop();
      } catch {
        // Stopping a source that already ended is fine.
      }
    },
  };
}

export const samplingStartText = (n: number) => `Press Start, then hold record + ${n} on the PO-33 when told.`;

export function samplingStepText(step: SamplingStep, n: number): string {
  switch (step.kind) {
    case 'countIn':
      return `Get ready to hold record + ${n} on the PO-33. ${step.count}…`;
    case 'hold':
      return `Hold record + ${n} now.`;
    case 'playing':
      return `Keep holding record + ${n} while it plays.`;
    case 'release':
      return `Release record + ${n}. Slot ${n} is sampled.`;
    case 'stopped':
      return `Stopped. Release record + ${n}, then sample it again.`;
  }
}
