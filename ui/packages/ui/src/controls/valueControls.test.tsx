// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { MantineProvider } from '@mantine/core';
import { UnitSlider } from './UnitSlider';
import { sliderKey, sliderWheel, snapCentre } from './unitSliderMath';
import { applyStepTravel, stepGain, useStepDrag, DEFAULT_ACCEL } from './useStepDrag';
import { usePadPress } from './usePadPress';
import { choiceOverflows } from './AdaptiveChoice';
import { scrollToReveal, tabsOverflow } from './ScrollTabs';
import { Switch } from './Switch';
import { installPointerEvent, stubMatchMedia } from './testEvents';

beforeAll(() => {
  stubMatchMedia();
  installPointerEvent();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('slider keys, wheel and centre snap', () => {
  it.each([
    ['ArrowUp', false, 0.3, 0.25, 0.5],
    ['ArrowDown', false, 0.3, 0.25, 0.25],
    ['ArrowUp', false, 0.5, 0.25, 0.75],
    ['ArrowLeft', false, 0.5, 0.25, 0.25],
    ['ArrowUp', true, 0.3, 0.25, 1],
    ['PageDown', false, 0.3, 0.25, 0],
    ['ArrowUp', false, 0.3, undefined, 0.31],
    ['PageUp', false, 0.3, undefined, 0.4],
    ['ArrowRight', true, 0.95, 0.01, 1],
    ['Home', false, 0.3, 0.25, 0],
    ['End', false, 0.3, 0.25, 1],
  ])('%s (Shift %s) at %d with step %s gives %d', (key, shift, v, step, want) => {
    expect(sliderKey(key, shift, v, step)).toBeCloseTo(want, 9);
  });

  it.each([
    [-1, false, 0.5, 0.55],
    [1, false, 0.5, 0.45],
    [-1, true, 0.5, 0.51],
    [-1, false, 0.98, 1],
  ])('wheel %d (Shift %s) at %d gives %d', (dy, shift, v, want) => {
    expect(sliderWheel(dy, shift, v)).toBeCloseTo(want, 9);
  });

  it.each([
    [0.51, true, false, 0.5],
    [0.51, true, true, 0.51],
    [0.51, false, false, 0.51],
    [0.53, true, false, 0.53],
  ])('%d bipolar %s Shift %s shows %d', (v, bipolar, shift, want) => {
    expect(snapCentre(v, bipolar, shift)).toBe(want);
  });
});

function SliderHost({ bipolar = false }: { bipolar?: boolean }) {
  const [v, setV] = useState(bipolar ? 0.49 : 0.3);
  return (
    <MantineProvider>
      <UnitSlider
        label="Mix"
        step={bipolar ? undefined : 0.25}
        bipolar={bipolar}
        value={v}
        onChange={setV}
        valueText={v.toFixed(2)}
        parseText={(t) => (t === '' || !Number.isFinite(Number(t)) ? null : Number(t))}
      />
    </MantineProvider>
  );
}

describe('unit slider', () => {
  it('a mouse drag on a bipolar slider snaps to 0.5 near the centre, not with Shift', () => {
    const { getByRole } = render(<SliderHost bipolar />);
    const slider = getByRole('slider');
    const track = slider.querySelector('.fnw-UnitSlider-track') as HTMLElement;
    track.getBoundingClientRect = () => ({ left: 0, width: 100, top: 0, right: 100, bottom: 4, height: 4, x: 0, y: 0, toJSON() {} });
    fireEvent.pointerDown(slider, { pointerId: 1, button: 0, pointerType: 'mouse', clientX: 49, clientY: 0 });
    fireEvent.pointerMove(slider, { pointerId: 1, pointerType: 'mouse', clientX: 51, clientY: 0 });
    expect(slider.getAttribute('aria-valuenow')).toBe('0.5');
    fireEvent.pointerMove(slider, { pointerId: 1, pointerType: 'mouse', clientX: 51, clientY: 1, shiftKey: true });
    expect(slider.getAttribute('aria-valuenow')).toBe('0.51');
    fireEvent.pointerCancel(slider, { pointerId: 1 });
    expect(slider.getAttribute('aria-valuenow')).toBe('0.49');
  });

  it('keys follow the step grid', () => {
    const { getByRole } = render(<SliderHost />);
    const slider = getByRole('slider');
    fireEvent.keyDown(slider, { key: 'ArrowUp' });
    expect(slider.getAttribute('aria-valuenow')).toBe('0.5');
    fireEvent.keyDown(slider, { key: 'ArrowUp' });
    expect(slider.getAttribute('aria-valuenow')).toBe('0.75');
  });

  it('a bad typed value keeps the label open with "Not a valid value" until typing clears it; Escape commits nothing', () => {
    const { getByRole, getByLabelText, queryByRole, queryByLabelText } = render(<SliderHost />);
    fireEvent.click(getByLabelText('Edit Mix value'));
    const input = getByLabelText('Mix value') as HTMLInputElement;
    expect(input.value).toBe('0.30');
    fireEvent.change(input, { target: { value: 'abc' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    const alert = getByRole('alert');
    expect(alert.textContent).toBe('Not a valid value');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.getAttribute('aria-describedby')).toBe(alert.id);
    fireEvent.blur(input);
    expect(getByLabelText('Mix value')).toBe(input);
    fireEvent.change(input, { target: { value: '0.8' } });
    expect(queryByRole('alert')).toBeNull();
    fireEvent.keyDown(input, { key: 'Escape' });
    fireEvent.blur(input);
    expect(queryByLabelText('Mix value')).toBeNull();
    expect(getByRole('slider').getAttribute('aria-valuenow')).toBe('0.3');
    fireEvent.click(getByLabelText('Edit Mix value'));
    fireEvent.change(getByLabelText('Mix value'), { target: { value: '0.8' } });
    fireEvent.keyDown(getByLabelText('Mix value'), { key: 'Enter' });
    expect(getByRole('slider').getAttribute('aria-valuenow')).toBe('0.8');
  });
});

describe('step drag', () => {
  it.each([
    ['12 px in 4 ms gains 8', 12, 4, 8],
    ['12 px in 60 ms gains 1', 12, 60, 1],
    ['0 ms counts as 1 ms', 3, 0, Math.min(8, 1 + 2.7 * 6)],
  ])('%s', (_n, travel, ms, want) => {
    expect(stepGain(travel, ms, DEFAULT_ACCEL)).toBeCloseTo(want, 9);
  });

  it('without acceleration the gain is 1', () => {
    expect(stepGain(100, 1, null)).toBe(1);
  });

  it('past max the remainder clears, so one step of travel back leaves max', () => {
    let s = { value: 95, remainder: 0 };
    s = applyStepTravel(s, 240, 1, 12, 0, 99);
    expect(s).toEqual({ value: 99, remainder: 0 });
    s = applyStepTravel(s, -12, 1, 12, 0, 99);
    expect(s.value).toBe(98);
    expect(applyStepTravel({ value: 5, remainder: 0 }, 11, 1, 12, 0, 99)).toEqual({ value: 5, remainder: 11 });
  });

  function Spin({ onStep }: { onStep: (v: number, d: number) => void }) {
    const [v, setV] = useState(16);
    const s = useStepDrag({ min: 0, max: 99, value: v, accel: true, onStep: (n, d) => { onStep(n, d); setV(n); } });
    return <div {...s.props} aria-label="Steps">{s.displayValue}</div>;
  }

  it('a quick 12 px drag advances 8 steps in one emission per frame; cancel restores; keys step', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    const steps: Array<[number, number]> = [];
    const { getByRole } = render(<Spin onStep={(v, d) => steps.push([v, d])} />);
    const el = getByRole('spinbutton');
    fireEvent.pointerDown(el, { pointerId: 1, button: 0, clientY: 200 });
    fireEvent.pointerMove(el, { pointerId: 1, clientY: 191 });
    vi.setSystemTime(Date.now() + 4);
    fireEvent.pointerMove(el, { pointerId: 1, clientY: 179 });
    expect(el.getAttribute('aria-valuenow')).toBe('24');
    act(() => vi.advanceTimersToNextFrame());
    expect(steps).toEqual([[24, 8]]);
    fireEvent.pointerCancel(el, { pointerId: 1 });
    expect(steps.at(-1)).toEqual([16, -8]);
    fireEvent.keyDown(el, { key: 'PageUp' });
    expect(steps.at(-1)).toEqual([26, 10]);
    fireEvent.keyDown(el, { key: 'End' });
    expect(el.getAttribute('aria-valuenow')).toBe('99');
  });
});

describe('pads', () => {
  function Pads({ log }: { log: string[] }) {
    const pads = usePadPress<string>({
      isEmpty: (p) => p === '4',
      onPadDown: (p, { source }) => log.push(`down ${p} ${source}`),
      onPadUp: (p) => log.push(`up ${p}`),
      onEmptyPadTap: (p) => log.push(`empty ${p}`),
      onLongPress: (p) => log.push(`long ${p}`),
      onReleaseAll: () => log.push('release all'),
    });
    return (
      <>
        {['1', '2', '4'].map((p) => (
          <button key={p} {...pads.padProps(p)}>
            {p}
          </button>
        ))}
      </>
    );
  }
  const down = (el: Element, id: number, type = 'touch') => fireEvent.pointerDown(el, { pointerId: id, pointerType: type, button: 0, clientX: 5, clientY: 5 });
  const up = (el: Element, id: number, type = 'touch') => fireEvent.pointerUp(el, { pointerId: id, pointerType: type, clientX: 5, clientY: 5 });

  it('two fingers on one pad: one down; the first lift does nothing, the second runs up', () => {
    const log: string[] = [];
    const { getByText } = render(<Pads log={log} />);
    down(getByText('1'), 1);
    down(getByText('1'), 2);
    expect(log).toEqual(['down 1 touch']);
    up(getByText('1'), 1);
    expect(log).toEqual(['down 1 touch']);
    up(getByText('1'), 2);
    expect(log).toEqual(['down 1 touch', 'up 1']);
  });

  it('a 30 ms tap stays lit for 80 ms; an empty pad reports its tap', () => {
    vi.useFakeTimers();
    const log: string[] = [];
    const { getByText } = render(<Pads log={log} />);
    const pad = getByText('2');
    down(pad, 1, 'mouse');
    act(() => vi.advanceTimersByTime(30));
    up(pad, 1, 'mouse');
    expect(pad.hasAttribute('data-pressed')).toBe(true);
    act(() => vi.advanceTimersByTime(49));
    expect(pad.hasAttribute('data-pressed')).toBe(true);
    act(() => vi.advanceTimersByTime(2));
    expect(pad.hasAttribute('data-pressed')).toBe(false);
    down(getByText('4'), 2, 'mouse');
    up(getByText('4'), 2, 'mouse');
    expect(log).toEqual(['down 2 mouse', 'up 2', 'empty 4']);
  });

  it('leaving the window while a pad is held runs up for it, then release all', () => {
    const log: string[] = [];
    const { getByText } = render(<Pads log={log} />);
    down(getByText('1'), 1);
    act(() => void window.dispatchEvent(new Event('blur')));
    expect(log).toEqual(['down 1 touch', 'up 1', 'release all']);
  });

  it('a long press reports once and keeps the context menu away; keys press and release with source keyboard', () => {
    vi.useFakeTimers();
    const log: string[] = [];
    const { getByText } = render(<Pads log={log} />);
    const pad = getByText('2');
    down(pad, 1);
    act(() => vi.advanceTimersByTime(450));
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    pad.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    up(pad, 1);
    expect(log).toEqual(['down 2 touch', 'long 2', 'up 2']);
    fireEvent.keyDown(pad, { key: 'Enter' });
    fireEvent.click(pad, { detail: 0 });
    fireEvent.keyUp(pad, { key: 'Enter' });
    expect(log.slice(3)).toEqual(['down 2 keyboard', 'up 2']);
    fireEvent.keyDown(pad, { key: ' ' });
    fireEvent.blur(pad);
    expect(log.slice(5)).toEqual(['down 2 keyboard', 'up 2']);
  });
});

describe('choice, tabs and switch', () => {
  it.each([
    [320, 320, false],
    [319.4, 319.5, false],
    [320.2, 320, true],
    [400, 300, true],
    [400, 0, null],
  ])('natural width %d in a root of %d overflows: %s', (w, root, want) => {
    expect(choiceOverflows(w, root)).toBe(want);
  });

  it.each([
    [0, 300, 300, 'none'],
    [0, 301, 300, 'none'],
    [0, 600, 300, 'end'],
    [150, 600, 300, 'both'],
    [299.5, 600, 300, 'start'],
  ])('scroll %d of %d in %d: %s', (left, sw, cw, want) => {
    expect(tabsOverflow(left, sw, cw)).toBe(want);
  });

  it.each([
    [400, 480, 0, 300, 212],
    [20, 100, 100, 300, 0],
    [100, 200, 50, 300, null],
    [250, 300, 32.5, 300, null],
  ])('tab %d..%d with scroll %d in %d scrolls to %s', (l, r, s, cw, want) => {
    expect(scrollToReveal(l, r, s, cw)).toBe(want);
  });

  it('a switch toggles, and a disabled one stays focusable only when asked', () => {
    const onChange = vi.fn();
    const { getByRole, rerender } = render(<Switch label="Loop" checked={false} onChange={onChange} />);
    fireEvent.click(getByRole('switch'));
    expect(onChange).toHaveBeenCalledWith(true);
    rerender(<Switch label="Loop" checked onChange={onChange} disabled focusableWhenDisabled />);
    const sw = getByRole('switch');
    expect(sw.hasAttribute('disabled')).toBe(false);
    expect(sw.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledTimes(1);
    rerender(<Switch label="Loop" checked onChange={onChange} disabled />);
    expect(getByRole('switch').hasAttribute('disabled')).toBe(true);
  });
});
