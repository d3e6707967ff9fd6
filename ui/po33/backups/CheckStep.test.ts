import { describe, expect, it } from 'vitest';
import type { CheckResult } from './backupLogic';
import { checkResultLines } from './CheckStep';
import { checkTexts as C } from './texts';

describe('check result lines', () => {
  it.each<[CheckResult, object]>([
    [{ kind: 'checked' }, { lcd: 'MATCH', title: C.checkedTitle, sub: C.checkedSub, extra: C.checkedNote, grid: C.gridChecked }],
    [{ kind: 'differs', atKey: 3, atSecs: 65 }, { lcd: 'DIFF', title: C.differsTitle, sub: C.differsSub('1:05'), grid: C.gridDiffers('1:05') }],
    [{ kind: 'short', bySilence: true, atKey: 2, atSecs: 5 }, { lcd: 'STOP', title: C.stoppedTitle('0:05'), sub: C.stoppedBySilence('0:05'), extra: null }],
    [{ kind: 'short', bySilence: false, atKey: 2, atSecs: 5 }, { sub: C.stoppedByUser('0:05'), grid: C.gridShort('0:05') }],
    [{ kind: 'unreadable' }, { lcd: 'STOP', title: C.unreadableTitle, sub: C.unreadableSub, grid: C.gridUnreadable }],
    [{ kind: 'input', text: 'Mono input.' }, { lcd: 'STOP', title: C.failedTitle, sub: `${C.failedSub} Mono input.`, grid: '' }],
  ])('%o', (result, lines) => {
    expect(checkResultLines(result)).toMatchObject(lines);
  });
});
