// The name the Studio is saved under before the demo kit replaces it.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Before Demo Kit 7 Mar 2025, 09:05": the day without a leading zero, 24-hour time. */
export function snapshotName(now: Date, prefix = 'Before Demo Kit'): string {
  const two = (n: number) => String(n).padStart(2, '0');
  const date = `${now.getDate()} ${MONTHS[now.getMonth()]} ${now.getFullYear()}, ${two(now.getHours())}:${two(now.getMinutes())}`;
  return /\d$/.test(prefix) ? `${prefix}, ${date}` : `${prefix} ${date}`;
}
