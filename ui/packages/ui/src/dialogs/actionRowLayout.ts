// Which of the three arrangements an action row takes for its width.
export type ActionRowLayout = 'inline' | 'pair' | 'stack';

export const WIDE_ROW = 600;

export function actionRowLayout(fills: boolean, rowWidth: number, naturalWidths: number[], gap: number): ActionRowLayout {
  const n = naturalWidths.length;
  if (!fills || rowWidth >= WIDE_ROW) return 'inline';
  if (n > 2) return 'stack';
  if (rowWidth <= 0 || n === 0) return 'pair';
  const share = (rowWidth - gap * (n - 1)) / n;
  return naturalWidths.some((w) => w > share + 0.5) ? 'stack' : 'pair';
}
