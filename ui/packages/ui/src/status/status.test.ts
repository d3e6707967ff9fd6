import { describe, expect, it } from 'vitest';
import { binExpiryDate, binExpiryText, fillText, formatBytes, libraryTexts } from './libraryTexts';
import { decideSplit } from './stackSplit';
import { lineText, partFill, stageStatusText, type Stage } from './stages';
import { isSmallScreen } from './canvas';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'], [-5, '0 B'], [999.4, '999 B'], [999, '999 B'], [NaN, '0 B'], [Infinity, '0 B'],
    [1000, '1 KB'], [1234, '1.2 KB'], [99_949, '99.9 KB'], [99_960, '100 KB'], [999_999, '1 MB'],
    [1_234_567, '1.2 MB'], [250_000_000, '250 MB'], [3_400_000_000_000, '3.4 TB'], [5e15, '5000 TB'],
  ])('%d → %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('fillText', () => {
  it.each([
    ['Delete {name} for good? This can’t be undone.', { name: 'Kick 01' }, 'Delete Kick 01 for good? This can’t be undone.'],
    ['Delete {name} for good? This can’t be undone.', {}, 'Delete {name} for good? This can’t be undone.'],
    ['{count} items, {size} in total.', { count: 3, size: '1.2 MB' }, '3 items, 1.2 MB in total.'],
    ['{a b} {x-y} {n_1}', { 'a b': 'no', n_1: 'yes' }, '{a b} {x-y} yes'],
    ['{name}{name}', { name: '$&' }, '$&$&'],
  ])('%s', (text, values, out) => expect(fillText(text, values as Record<string, string>)).toBe(out));
});

describe('library texts', () => {
  const texts = libraryTexts();

  it('holds the given table and fills every other key with plain English', () => {
    expect(texts['bin.confirmDelete.message']).toBe('Delete {name} for good? This can’t be undone.');
    expect(texts['bin.savingCopies']).toBe('Saving Copies…');
    for (const key of ['library.label', 'journal.step', 'deviceDelete.sessionOnly.alt', 'conflict.replaceRefused.held', 'common.close']) {
      expect(texts[key], key).toMatch(/^\S.*\S$/);
    }
  });

  it('lets an override replace one default only', () => {
    const t = libraryTexts({ 'bin.title': 'Bin' });
    expect(t['bin.title']).toBe('Bin');
    expect(t['bin.emptyBin']).toBe('Empty Bin');
    expect(libraryTexts()['bin.title']).toBe('Recycle Bin');
  });

  it.each([
    [{ pinned: true, daysLeft: 0 }, 'Pinned', false],
    [{ held: true, daysLeft: 1 }, 'Kept for an unfinished send', false],
    [{}, 'Expires today', true],
    [{ daysLeft: -3 }, 'Expires today', true],
    [{ daysLeft: 1 }, 'Expires tomorrow', true],
    [{ daysLeft: 12 }, 'Expires in 12 days', false],
  ])('expiry of %j', (entry, text, soon) => expect(binExpiryText(texts, entry)).toEqual({ text, soon }));

  it('writes the expiry date in British order', () => {
    expect(binExpiryDate(texts, new Date(2026, 2, 3, 12))).toBe('Expires on 3 March 2026');
  });
});

describe('StepList rows', () => {
  const s = (status: string, extra: Partial<Stage> = {}): Stage => ({ label: status, status, ...extra });

  it.each([
    [s('done'), 'Done'], [s('fail'), 'Failed'], [s('now', { progress: 0.424 }), '42%'], [s('now', { progress: 1.7 }), '100%'],
    [s('now'), ''], [s('now', { progress: NaN }), ''], [s('next'), ''], [s('done', { detail: 'Checked' }), 'Checked'],
  ])('%j → %s', (stage, text) => expect(stageStatusText(stage)).toBe(text));

  it.each<[string, Stage[], { index: number; text: string }]>([
    ['the running stage', [s('done'), { label: 'Send', status: 'now', progress: 0.42 }, s('next')], { index: 1, text: 'Step 2 of 3 · 42%' }],
    ['a failed stage', [s('done'), s('fail'), s('next')], { index: 1, text: 'Step 2 of 3 · Failed' }],
    ['the last when all are done', [s('done'), s('done')], { index: 1, text: 'Step 2 of 2 · Done' }],
    ['the first otherwise', [s('next'), s('next')], { index: 0, text: 'Step 1 of 2' }],
  ])('the line shows %s', (_n, stages, expected) => {
    expect(lineText(stages)).toMatchObject(expected);
  });

  it.each([
    [{ state: 'sent' }, 0], [{ state: 'missing' }, 0], [{ state: 'empty' }, 0], [{ state: 'current' }, 1],
    [{ state: 'sent', fill: 0.5 }, 0.5], [{ state: 'x', fill: 3 }, 1], [{ state: 'x', fill: -1 }, 0],
  ])('part fill of %j is %d', (cell, fill) => expect(partFill(cell)).toBe(fill));
});

describe('split hysteresis', () => {
  it.each<[string, boolean, number, number, boolean | null, boolean]>([
    ['compact never splits', true, 2000, 608, null, false],
    ['unmeasured keeps the previous', false, 0, 608, false, false],
    ['unmeasured without a previous splits', false, 0, 0, null, true],
    ['first decision at the minimum', false, 608, 608, null, true],
    ['first decision below it', false, 607, 608, null, false],
    ['split stays split 8 px narrower', false, 600, 608, true, true],
    ['split stacks 9 px narrower', false, 599, 608, true, false],
    ['stacked stays stacked at the minimum', false, 608, 608, false, false],
    ['stacked splits 8 px beyond it', false, 616, 608, false, true],
  ])('%s', (_n, compact, width, probe, previous, split) => {
    expect(decideSplit(compact, width, probe, previous)).toBe(split);
  });
});

it('a small screen has a side under 768 px', () => {
  expect([isSmallScreen(1024, 767), isSmallScreen(768, 1024), isSmallScreen(400, 900)]).toEqual([true, false, true]);
});
