import { describe, expect, it } from 'vitest';
import { actionRowLayout } from './actionRowLayout';
import { groupItems } from './actionTypes';

describe('action row layout', () => {
  it.each<[string, boolean, number, number[], string]>([
    ['three buttons in a 360 px phone column stack', true, 360, [80, 90, 70], 'stack'],
    ['the same row 700 px wide is inline', true, 700, [80, 90, 70], 'inline'],
    ['a row that does not fill is inline at any width', false, 300, [200, 200], 'inline'],
    ['two buttons that fit their halves pair up', true, 360, [120, 150], 'pair'],
    ['a button half a pixel over its share still pairs', true, 360, [174.5, 100], 'pair'],
    ['one over its share stacks', true, 360, [175.1, 100], 'stack'],
    ['no width yet pairs', true, 0, [80, 80], 'pair'],
    ['no buttons pairs', true, 360, [], 'pair'],
    ['a single wide button stacks', true, 200, [240], 'stack'],
  ])('%s', (_n, fills, width, widths, layout) => {
    // 12 px gap: the share of two in 360 px is 174.
    expect(actionRowLayout(fills, width, widths, 12)).toBe(layout);
  });
});

describe('menu groups', () => {
  const item = (id: string, destructive = false) => ({ id, label: id, destructive });
  it.each([
    ['no destructive item: one group', [item('a'), item('b')], [['a', 'b']]],
    ['split at the first destructive item', [item('a'), item('d', true), item('b'), item('e', true)], [['a'], ['d', 'b', 'e']]],
    ['a destructive first item keeps one group', [item('d', true), item('a')], [['d', 'a']]],
  ])('%s', (_n, items, ids) => {
    expect(groupItems(items, undefined).map((g) => g.items.map((i) => i.id))).toEqual(ids);
  });
});
