import { describe, expect, it } from 'vitest';
import { Listeners, Versioned } from './listeners';

describe('Listeners', () => {
  it('calls each listener with the arguments, stops after its removal, and lets one leave during a notify', () => {
    const set = new Listeners<[string]>();
    const heard: string[] = [];
    let removeB = () => {};
    const removeA = set.add((v) => {
      heard.push(`a:${v}`);
      removeB();
    });
    removeB = set.add((v) => heard.push(`b:${v}`));
    set.notify('1');
    expect(heard).toEqual(['a:1', 'b:1']);
    expect(set.size).toBe(1);
    removeA();
    set.notify('2');
    expect(heard).toEqual(['a:1', 'b:1']);
  });

  it('with a failure handler, hands it a throw and still calls the rest; without one, the throw stops the notify', () => {
    const failures: unknown[] = [];
    const guarded = new Listeners((error) => failures.push(error));
    let after = 0;
    guarded.add(() => {
      throw new Error('one');
    });
    guarded.add(() => after++);
    guarded.notify();
    expect([failures.length, after]).toEqual([1, 1]);
    const plain = new Listeners();
    plain.add(() => {
      throw new Error('two');
    });
    expect(() => plain.notify()).toThrow('two');
  });
});

describe('Versioned', () => {
  it('counts up the version on each change and tells the subscribers', () => {
    const store = new Versioned();
    let told = 0;
    const off = store.subscribe(() => told++);
    store.changed();
    store.changed();
    expect([store.getVersion(), told]).toEqual([2, 2]);
    off();
    store.changed();
    expect([store.getVersion(), told]).toEqual([3, 2]);
  });
});
