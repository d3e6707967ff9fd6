// Scrubbing a log line of the full 64,000-character cap, on adversarial inputs. Figures:
// milliseconds per line (best of 21 runs), the ratio to a plain pass that lower-cases the same line (the
// reference, measured here), and the 64k/32k time ratio (about 2 when the cost is linear).
import { miss, best } from './goal.mjs';
import { importUiPackage } from './ui-bundle.mjs';

const { scrubLogLine, LINE_CAP } = await importUiPackage('diagnostics');

const shapes = {
  'mixed id run': (n) => 'a1'.repeat(n / 2),
  'at signs': (n) => 'a@'.repeat(n / 2),
  'unclosed quotes': (n) => '"a '.repeat(Math.floor(n / 3)),
  'apostrophes': (n) => "x' ".repeat(Math.floor(n / 3)),
  'folder slashes': (n) => ' /a'.repeat(Math.floor(n / 3)),
  'serial labels': (n) => 'serial '.repeat(Math.floor(n / 7)),
  'Bearer words': (n) => 'Bearer  '.repeat(Math.floor(n / 8)),
  'almost e-mails': (n) => 'ab%40c.'.repeat(Math.floor(n / 7)),
  'dots and extensions': (n) => 'a.wa '.repeat(Math.floor(n / 5)),
  'prose with paths': (n) => 'Saved kick 01.wav to /home/me/kits and mailed kim@example.com, token 12ab '.repeat(Math.floor(n / 75)),
};

let sink = 0;
let worst = 0;
console.log('shape                 ms@64k   ×reference  64k/32k');
for (const [name, make] of Object.entries(shapes)) {
  const big = make(LINE_CAP).slice(0, LINE_CAP);
  const half = make(LINE_CAP / 2).slice(0, LINE_CAP / 2);
  for (let i = 0; i < 5; i++) sink += scrubLogLine(big).length + scrubLogLine(half).length;
  const tBig = best(() => { sink += scrubLogLine(big).length; }, 21);
  const tHalf = best(() => { sink += scrubLogLine(half).length; }, 21);
  const tRef = best(() => { sink += big.toLowerCase().length + big.split('').length; }, 21);
  worst = Math.max(worst, tBig);
  console.log(`${name.padEnd(20)} ${tBig.toFixed(2).padStart(7)}  ${(tBig / tRef).toFixed(1).padStart(9)}×  ${(tBig / tHalf).toFixed(2).padStart(7)}`);
}
console.log(`worst line: ${worst.toFixed(2)} ms (goal: under 20 ms)${miss(worst < 20)}${sink < 0 ? '' : ''}`);
