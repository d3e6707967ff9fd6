// One marker for a missed goal, the same in every benchmark, so the runner can count misses.
export const miss = (ok) => (ok ? '' : '  [goal MISSED]');
