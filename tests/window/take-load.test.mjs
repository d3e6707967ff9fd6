// Takes through the window's virtual microphone with every core held by a busy loop: the 40 s
// PO-32 backup on Get from PO-32 and a PO-33 backup on PO-33 Backups each read whole. A take
// the page told the user to record or play again is recorded again in a fresh window (at most
// three tries), as a user would; a take that ends short of whole without the page saying so
// fails at once.
// How often the first take holds is the benchmark's figure (bench/send-load.bench.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { killAll } from './harness.mjs';
import { monoTransferWav } from './micTake.mjs';
import { po32BackupSound, takeOnce } from './windowTake.mjs';
import { micFile } from '../e2e/po33Mic.mjs';
import { busyCores } from '../support/busyCores.mjs';

const TRIES = 3;
const STARVED_TEXT = 'Your computer was too busy while recording';
// Take 1 kept while the backup did not come through in full. On a loaded machine the window's
// sound stack can drop a block before the page's capture sees it, which no gap count shows.
const AGAIN_TEXT = "didn't come through in full";

test('takes in the window read whole with every core busy', { timeout: 1_500_000 }, async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'kestrine-take-load-'));
  t.after(() => {
    killAll();
    rmSync(dir, { recursive: true, force: true });
  });
  const po32 = monoTransferWav(join(dir, 'po32.wav'), await po32BackupSound(40));
  // About 3,800 body bytes a second of backup sound: a 30 s backup.
  const po33 = micFile(dir, 'po33', ['--seed', '4'], { bytes: 114_000, before: 0.5, after: 0.5 }).mic;

  for (const [name, screen, wav] of [['a 40 s PO-32 backup', 'po32', po32], ['a PO-33 backup', 'po33', po33]]) {
    await t.test(`${name} reads whole`, async () => {
      const load = busyCores();
      try {
        for (let attempt = 1; ; attempt++) {
          const { end, take, handed, said } = await takeOnce(screen, wav);
          // Only the capture worklet reports on a take; a module the window failed to add would fall back unseen.
          assert.ok(handed >= 0, `no capture worklet was made for the take, which ended at ${end}`);
          if (end === 'done') {
            assert.ok(take, 'the take read whole, but its capture never handed over its last block');
            break;
          }
          // Starved is what the page says when its engine counted gaps, or when the sound it got
          // broke off inside (the virtual microphone's feeder starved too). A block lost before
          // the capture leaves the backup short, and take 1 is kept for one more play. A capture
          // the busy window never fed waits out its time and says nothing was heard. Each time
          // the user is told to record or play again.
          const starved = take?.watch?.gaps > 0 || said.includes(STARVED_TEXT);
          const told = starved || said.includes(AGAIN_TEXT) || (handed === 0 && end === 'failed' && said.includes('Nothing Heard'));
          assert.ok(told, `the take ended at ${end} with no input gap counted and no word of a busy computer or of another play: ${said.slice(0, 300)}`);
          assert.ok(attempt < TRIES, `no take read whole in ${TRIES}; the last ended at ${end} with ${take?.watch?.gaps} input gap(s)`);
          console.log(`# take ${attempt}: ended at ${end}, the capture handed over ${handed} frames, the page counted ${take?.watch?.gaps} input gap(s) and said: ${said.slice(0, 200)}; recorded again`);
        }
      } finally {
        load.stop();
      }
    });
  }
});
