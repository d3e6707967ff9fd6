// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useRef, useState } from 'react';
import { MantineProvider } from '@mantine/core';
import { Knob, type KnobProps } from './Knob';
import { Fader } from './Fader';
import { knobNeedle } from './knobGeometry';
import { installPointerEvent, stubMatchMedia } from './testEvents';

beforeAll(() => {
  stubMatchMedia();
  installPointerEvent();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function setup(el: 'knob' | 'pan' | 'fader', extra: { scrollSafe?: boolean } = {}) {
  const changes: number[] = [];
  const ends: number[] = [];
  function Host() {
    const [v, setV] = useState(el === 'knob' ? 64 : el === 'pan' ? 0 : 50);
    const common = { value: v, onChange: (x: number) => { changes.push(x); setV(x); }, onChangeEnd: (x: number) => ends.push(x) };
    return (
      <MantineProvider>
        {el === 'knob' ? <Knob label="Cutoff" min={0} max={127} defaultValue={64} {...common} /> : null}
        {el === 'pan' ? <Knob label="Pan" min={-40} max={40} bipolar {...common} /> : null}
        {el === 'fader' ? <Fader label="Level" min={0} max={100} scrollSafe={extra.scrollSafe} {...common} /> : null}
      </MantineProvider>
    );
  }
  const r = render(<Host />);
  const slider = r.getByRole('slider');
  const now = () => Number(slider.getAttribute('aria-valuenow'));
  return { ...r, slider, now, changes, ends };
}

const pd = (el: Element, o: Record<string, unknown>) => fireEvent.pointerDown(el, { pointerId: 1, button: 0, pointerType: 'mouse', isPrimary: true, ...o });
const pm = (el: Element, o: Record<string, unknown>) => fireEvent.pointerMove(el, { pointerId: 1, pointerType: 'mouse', ...o });
const pu = (el: Element, o: Record<string, unknown>) => fireEvent.pointerUp(el, { pointerId: 1, pointerType: 'mouse', ...o });

describe('mouse drags', () => {
  it.each([
    ['4 px up stays at the centre', 4, false, 0],
    ['10 px up gives 2', 10, false, 2],
    ['10 px up with Shift has no detent and rounds to 0', 10, true, 0],
  ])('bipolar knob: %s', (_n, px, shift, want) => {
    const { slider, now } = setup('pan');
    pd(slider, { clientX: 50, clientY: 100 });
    pm(slider, { clientX: 50, clientY: 100 - px, shiftKey: shift });
    pu(slider, { clientX: 50, clientY: 100 - px });
    expect(now()).toBe(want);
  });

  it('a fader dragged 100 px past the top keeps max, and 50 px back still shows max; the end is reported once', () => {
    const { slider, now, ends } = setup('fader');
    // Track 104 px covers 0..100; from 50, 52 px reach the top.
    pd(slider, { clientX: 10, clientY: 300 });
    pm(slider, { clientX: 10, clientY: 300 - 52 - 100 });
    expect(now()).toBe(100);
    pm(slider, { clientX: 10, clientY: 300 - 52 - 50 });
    expect(now()).toBe(100);
    pu(slider, { clientX: 10, clientY: 300 - 52 - 50 });
    expect(ends).toEqual([100]);
  });

  it('cancel restores the start value; Ctrl-click resets to the default', () => {
    const { slider, now, changes } = setup('knob');
    pd(slider, { clientX: 0, clientY: 100 });
    pm(slider, { clientX: 0, clientY: 60 });
    expect(now()).toBeGreaterThan(64);
    fireEvent.pointerCancel(slider, { pointerId: 1 });
    expect(now()).toBe(64);
    fireEvent.keyDown(slider, { key: 'End' });
    pd(slider, { clientX: 0, clientY: 100, ctrlKey: true });
    expect(now()).toBe(64);
    expect(changes.at(-1)).toBe(64);
  });
});

describe('keys, wheel and the editor', () => {
  it.each([
    ['ArrowUp', false, 65],
    ['ArrowUp', true, 76],
    ['PageDown', false, 52],
    ['Home', false, 0],
  ])('%s (Shift %s) from 64 gives %d', (key, shiftKey, want) => {
    const { slider, now, ends } = setup('knob');
    fireEvent.keyDown(slider, { key, shiftKey });
    expect(now()).toBe(want);
    expect(ends).toEqual([want]);
  });

  it('the wheel turns a focused knob and leaves the page alone otherwise', () => {
    const { slider, now } = setup('knob');
    const unfocused = new WheelEvent('wheel', { deltaY: -100, bubbles: true, cancelable: true });
    slider.dispatchEvent(unfocused);
    expect(unfocused.defaultPrevented).toBe(false);
    expect(now()).toBe(64);
    act(() => slider.focus());
    const up = new WheelEvent('wheel', { deltaY: -100, bubbles: true, cancelable: true });
    act(() => void slider.dispatchEvent(up));
    expect(up.defaultPrevented).toBe(true);
    expect(now()).toBe(70);
    act(() => void slider.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, shiftKey: true, bubbles: true, cancelable: true })));
    expect(now()).toBe(69);
  });

  it.each([
    ['abc', 64],
    ['', 64],
    ['200', 127],
    [' 12.6 ', 13],
  ])('typing %j and Enter closes the editor with %d', (text, want) => {
    const { slider, now, getByLabelText, queryByLabelText } = setup('knob');
    fireEvent.keyDown(slider, { key: 'Enter' });
    const input = getByLabelText('Cutoff value') as HTMLInputElement;
    expect(input.value).toBe('64');
    fireEvent.change(input, { target: { value: text } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(queryByLabelText('Cutoff value')).toBeNull();
    expect(now()).toBe(want);
  });

  it('a mouse double click opens the editor; Escape there cancels', () => {
    const { slider, getByLabelText, queryByLabelText, now } = setup('knob');
    pd(slider, { clientX: 0, clientY: 0 });
    pu(slider, { clientX: 0, clientY: 0 });
    fireEvent.doubleClick(slider);
    const input = getByLabelText('Cutoff value');
    fireEvent.change(input, { target: { value: '3' } });
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(queryByLabelText('Cutoff value')).toBeNull();
    expect(now()).toBe(64);
  });
});

describe('touch', () => {
  const touch = { pointerType: 'touch' };

  it('a scroll-safe fader: 12 px down first scrolls and never changes the value; 12 px sideways arms it', () => {
    const { slider, now, changes } = setup('fader', { scrollSafe: true });
    pd(slider, { ...touch, clientX: 20, clientY: 100 });
    pm(slider, { ...touch, clientX: 20, clientY: 112 });
    pm(slider, { ...touch, clientX: 20, clientY: 40 });
    pu(slider, { ...touch, clientX: 20, clientY: 40 });
    expect(changes).toEqual([]);
    pd(slider, { ...touch, pointerId: 2, clientX: 20, clientY: 100 });
    fireEvent.pointerMove(slider, { ...touch, pointerId: 2, clientX: 32, clientY: 100 });
    expect(slider.hasAttribute('data-armed')).toBe(true);
    fireEvent.pointerMove(slider, { ...touch, pointerId: 2, clientX: 32, clientY: 40 });
    expect(now()).not.toBe(50);
  });

  it('resting 200 ms arms a scroll-safe fader; jitter under 10 px does not change the value', () => {
    vi.useFakeTimers();
    const { slider, now } = setup('fader', { scrollSafe: true });
    pd(slider, { ...touch, clientX: 20, clientY: 100 });
    act(() => vi.advanceTimersByTime(200));
    expect(slider.hasAttribute('data-armed')).toBe(true);
    pm(slider, { ...touch, clientX: 24, clientY: 95 });
    pm(slider, { ...touch, clientX: 18, clientY: 104 });
    expect(now()).toBe(50);
    pm(slider, { ...touch, clientX: 20, clientY: 80 });
    pm(slider, { ...touch, clientX: 20, clientY: 60 });
    expect(now()).toBeGreaterThan(50);
  });

  it('two taps 250 ms and 10 px apart reset a knob and flash it for 600 ms; two mouse clicks do not', () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    const { slider, now, container } = setup('knob');
    fireEvent.keyDown(slider, { key: 'End' });
    const tap = (x: number, id: number, type = 'touch') => {
      pd(slider, { pointerType: type, pointerId: id, clientX: x, clientY: 10 });
      pu(slider, { pointerType: type, pointerId: id, clientX: x, clientY: 10 });
    };
    tap(10, 1, 'mouse');
    vi.setSystemTime(Date.now() + 250);
    tap(20, 2, 'mouse');
    expect(now()).toBe(127);
    tap(10, 3);
    vi.setSystemTime(Date.now() + 250);
    tap(20, 4);
    expect(now()).toBe(64);
    const root = container.querySelector('.fnw-Knob')!;
    expect(root.hasAttribute('data-flash')).toBe(true);
    act(() => vi.advanceTimersByTime(600));
    expect(root.hasAttribute('data-flash')).toBe(false);
  });

  it('a long press opens the value menu with Enter Value and Reset', async () => {
    vi.useFakeTimers();
    const { slider, getByText } = setup('knob');
    fireEvent.keyDown(slider, { key: 'End' });
    pd(slider, { ...touch, clientX: 20, clientY: 20 });
    act(() => vi.advanceTimersByTime(520));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    expect(getByText('Enter Value')).toBeTruthy();
    fireEvent.click(getByText('Reset'));
    expect(slider.getAttribute('aria-valuenow')).toBe('64');
  });
});

describe('a value drawn in place', () => {
  // The drawing a value must have, read from the page: slider value, arc, pointer, readout.
  const drawn = (container: HTMLElement) => {
    const slider = container.querySelector('[role="slider"]')!;
    return {
      now: slider.getAttribute('aria-valuenow'),
      text: slider.getAttribute('aria-valuetext'),
      arc: container.querySelector('.fnw-Knob-arc')!.getAttribute('d'),
      turn: container.querySelector('.fnw-Knob-pointer')!.getAttribute('transform'),
      readout: container.querySelector('.fnw-Knob-value')!.textContent,
    };
  };
  const want = (v: number, text: string, range = { min: 0, max: 127, bipolar: false, centre: 0 }) => {
    const n = knobNeedle(56, v, range);
    return { now: String(v), text, arc: n.arc, turn: n.turn, readout: text };
  };
  const knob = (value: number, extra: Partial<KnobProps> = {}) => (
    <MantineProvider>
      <Knob label="Cutoff" min={0} max={127} value={value} {...extra} />
    </MantineProvider>
  );

  it('follows the owner: from the start (no arc) up, back to the start, and with a new format alone', () => {
    const r = render(knob(0));
    expect(drawn(r.container)).toEqual(want(0, '0'));
    expect(drawn(r.container).arc).toBeNull();
    for (const v of [64, 127, 3, 0]) {
      r.rerender(knob(v));
      expect(drawn(r.container)).toEqual(want(v, String(v)));
    }
    r.rerender(knob(0, { format: (v) => `${v} Hz` }));
    expect(drawn(r.container)).toEqual(want(0, '0 Hz'));
    const pan = { min: -40, max: 40, bipolar: true, centre: 0 };
    r.rerender(knob(-10, { ...pan, label: 'Pan' }));
    expect(drawn(r.container)).toEqual(want(-10, '-10', pan));
  });

  it('a drag moves only as far as the owner takes the value', () => {
    const seen: number[] = [];
    const r = render(knob(64, { onChange: (v) => seen.push(v) }));
    const slider = r.getByRole('slider');
    pd(slider, { clientX: 0, clientY: 100 });
    pm(slider, { clientX: 0, clientY: 60 });
    pm(slider, { clientX: 0, clientY: 40 });
    expect(seen).toEqual([89, 102]);
    expect(drawn(r.container)).toEqual(want(64, '64'));
    pu(slider, { clientX: 0, clientY: 40 });
    expect(drawn(r.container)).toEqual(want(64, '64'));
  });

  it('keys, the editor and drags use the latest value and callbacks the owner gave', () => {
    const first = vi.fn();
    const last = vi.fn();
    const parse = (t: string) => Number(t) * 2;
    const r = render(knob(64, { onChange: first, onChangeEnd: first, parse: Number }));
    r.rerender(knob(100, { onChange: last, onChangeEnd: last, parse }));
    const slider = r.getByRole('slider');
    fireEvent.keyDown(slider, { key: 'ArrowUp' });
    expect(last.mock.calls).toEqual([[101], [101]]);
    pd(slider, { clientX: 0, clientY: 100 });
    pm(slider, { clientX: 0, clientY: 90 });
    pu(slider, { clientX: 0, clientY: 90 });
    expect(last.mock.calls.slice(2)).toEqual([[106], [106]]);
    fireEvent.keyDown(slider, { key: 'Enter' });
    const input = r.getByLabelText('Cutoff value') as HTMLInputElement;
    expect(input.value).toBe('100');
    fireEvent.change(input, { target: { value: '20' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(last.mock.calls.at(-1)).toEqual([40]);
    expect(first).not.toHaveBeenCalled();
  });

  describe('an owner that reads back instead of rendering', () => {
    const counts = { renders: 0, heard: 0 };
    function Owner({ take }: { take: (v: number, held: number) => number }) {
      const held = useRef(64);
      counts.renders++;
      return (
        <MantineProvider>
          <div onPointerMove={() => counts.heard++}>
            <Knob label="Cutoff" min={0} max={127} value={held.current} read={() => held.current} onChange={(v) => void (held.current = take(v, held.current))} />
          </div>
        </MantineProvider>
      );
    }
    const mount = (take: (v: number, held: number) => number) => {
      counts.renders = 0;
      counts.heard = 0;
      const r = render(<Owner take={take} />);
      return { ...r, slider: r.getByRole('slider') };
    };

    it.each([
      ['takes every value', (v: number) => v, [89, 102]],
      ['clamps at 95', (v: number) => Math.min(v, 95), [89, 95]],
      ['refuses', (_v: number, held: number) => held, [64, 64]],
    ])('a drag draws what the owner %s, with no render and unheard by the page', (_n, take, seen) => {
      const r = mount(take);
      const rendered = counts.renders;
      pd(r.slider, { clientX: 0, clientY: 100 });
      pm(r.slider, { clientX: 0, clientY: 60 });
      expect(drawn(r.container)).toEqual(want(seen[0], String(seen[0])));
      pm(r.slider, { clientX: 0, clientY: 40 });
      expect(drawn(r.container)).toEqual(want(seen[1], String(seen[1])));
      expect(counts.renders).toBe(rendered);
      expect(counts.heard).toBe(0);
      pu(r.slider, { clientX: 0, clientY: 40 });
      // Once the drag is over, the page hears moves again.
      pm(r.slider, { clientX: 0, clientY: 30 });
      expect(counts.heard).toBe(1);
      expect(drawn(r.container)).toEqual(want(seen[1], String(seen[1])));
    });

    it('keys, a typed value and a cancelled drag are drawn from what the owner holds', () => {
      const r = mount((v) => v);
      fireEvent.keyDown(r.slider, { key: 'ArrowUp' });
      expect(drawn(r.container)).toEqual(want(65, '65'));
      pd(r.slider, { clientX: 0, clientY: 100 });
      pm(r.slider, { clientX: 0, clientY: 60 });
      expect(drawn(r.container).now).toBe('90');
      fireEvent.pointerCancel(r.slider, { pointerId: 1 });
      expect(drawn(r.container)).toEqual(want(65, '65'));
      fireEvent.keyDown(r.slider, { key: 'Enter' });
      const input = r.getByLabelText('Cutoff value') as HTMLInputElement;
      expect(input.value).toBe('65');
      fireEvent.change(input, { target: { value: '20' } });
      fireEvent.keyDown(input, { key: 'Enter' });
      expect(drawn(r.container)).toEqual(want(20, '20'));
      // A knob removed mid-drag leaves the page's moves alone.
      pd(r.slider, { clientX: 0, clientY: 100 });
      r.unmount();
      const heard = vi.fn();
      window.addEventListener('pointermove', heard);
      fireEvent.pointerMove(document.body, { pointerId: 1 });
      window.removeEventListener('pointermove', heard);
      expect(heard).toHaveBeenCalledTimes(1);
    });
  });
});
