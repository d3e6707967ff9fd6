// What every benchmark shares: the miss marker, timing and the figures taken from runs.

// One marker for a missed goal, the same in every benchmark, so the runner can count misses.
export const miss = (ok) => (ok ? '' : '  [goal MISSED]');

/** Milliseconds on a monotonic clock (Node's, or the page's in a browser bundle). */
export const now = () => performance.now();

/** A latency sample's spread: count, middle, 99th percentile (nearest rank below) and worst. */
export function spread(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return { n: s.length, p50: s[Math.floor(s.length / 2)], p99: s[Math.floor(s.length * 0.99)], max: s.at(-1) };
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/** The fastest of `runs` timed calls, in ms: on a busy machine the fastest run is the one least disturbed. */
export function best(fn, runs) {
  let min = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}

/** As `best`, awaiting each call. */
export async function bestAsync(fn, runs) {
  let min = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    await fn();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}
