// The level shown by the meters and used to hear a transfer start: peak on a -60 dB floor.

/** 0..1 from a block's peak magnitude: -60 dBFS and below read 0, full scale reads 1. */
export function levelOf(block: ArrayLike<number>): number {
  let peak = 0;
  for (let i = 0; i < block.length; i++) {
    const m = Math.abs(block[i]);
    if (m > peak) peak = m;
  }
  return levelOfPeak(peak);
}

export function levelOfPeak(peak: number): number {
  if (!(peak > 0)) return 0;
  const level = (20 * Math.log10(peak) + 60) / 60;
  return Math.min(1, Math.max(0, level));
}
