import { describe, expect, it } from 'vitest';
import { UndoNoticeModel, moreUndosText, type UndoEntry } from './undoNotice';

function setup() {
  let now = 0;
  const timers: { at: number; fn: () => void; id: number }[] = [];
  let id = 0;
  const clock = {
    now: () => now,
    setTimeout: (fn: () => void, ms: number) => {
      timers.push({ at: now + ms, fn, id: ++id });
      return id;
    },
    clearTimeout: (h: unknown) => {
      const i = timers.findIndex((t) => t.id === h);
      if (i >= 0) timers.splice(i, 1);
    },
  };
  const model = new UndoNoticeModel(clock, () => {});
  const advance = (ms: number) => {
    now += ms;
    for (const t of [...timers].sort((a, b) => a.at - b.at)) {
      if (t.at <= now) {
        timers.splice(timers.indexOf(t), 1);
        t.fn();
      }
    }
  };
  return { model, advance };
}

const entry = (key: string, answer = true, log: string[] = []): UndoEntry => ({
  key, what: key, text: `Cleared ${key}.`, restore: () => { log.push(key); return answer; },
});

describe('undo notice entries', () => {
  it('lists newest first, replaces a key already listed and counts the rest', async () => {
    const { model } = setup();
    const log: string[] = [];
    model.add(entry('a', true, log));
    model.add(entry('b', true, log));
    model.add(entry('a', true, log));
    expect(model.listed.map((e) => e.key)).toEqual(['a', 'b']);
    expect(model.more).toBe(1);
    // The older one can still be undone from the menu.
    expect(await model.undo(model.listed[1])).toBe(true);
    expect(log).toEqual(['b']);
    expect(model.listed.map((e) => e.key)).toEqual(['a']);
    expect(await model.undo(entry('gone'))).toBe(false);
  });

  it('passes on a refused restore and drops the entry either way', async () => {
    const { model } = setup();
    model.add(entry('x', false));
    expect(await model.undo(model.newest!)).toBe(false);
    expect(model.entries).toEqual([]);
  });

  it.each([[1, '1 more Undo'], [2, '2 more Undos'], [5, '5 more Undos']])('%i -> %s', (n, text) => {
    expect(moreUndosText(n)).toBe(text);
  });
});

describe('undo notice countdown', () => {
  it.each<[string, (m: UndoNoticeModel, advance: (ms: number) => void) => void, boolean]>([
    ['closes after 5 s', (_m, a) => a(5000), false],
    ['still open just before', (_m, a) => a(4999), true],
    ['a new entry restarts the 5 s', (m, a) => { a(4000); m.add(entry('b')); a(4000); }, true],
    ['waits while a dialog is open', (m, a) => { a(1000); m.setPaused('modal', true); a(60000); }, true],
    ['resumes with the time left', (m, a) => { a(1000); m.setPaused('modal', true); a(500); m.setPaused('modal', false); a(3999); }, true],
    ['and closes when it runs out', (m, a) => { a(1000); m.setPaused('modal', true); a(500); m.setPaused('modal', false); a(4000); }, false],
    ['resumes with at least 1 s', (m, a) => { a(4900); m.setPaused('menu', true); m.setPaused('menu', false); a(999); }, true],
    ['at least 1 s, then closes', (m, a) => { a(4900); m.setPaused('menu', true); m.setPaused('menu', false); a(1000); }, false],
    ['both pauses must end', (m, a) => { m.setPaused('menu', true); m.setPaused('modal', true); m.setPaused('menu', false); a(10000); }, true],
  ])('%s', (_name, act, open) => {
    const { model, advance } = setup();
    model.add(entry('a'));
    act(model, advance);
    expect(model.entries.length > 0).toBe(open);
  });

  it('closing forgets every entry', () => {
    const { model } = setup();
    model.add(entry('a'));
    model.add(entry('b'));
    model.close();
    expect(model.entries).toEqual([]);
  });
});
