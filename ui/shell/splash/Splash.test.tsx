// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { Splash } from './Splash';
import { staticSplashHtml } from './splashMarkup';

/** The page clock follows the fake timers, starting at `start` ms of page time. */
function pageClock(start: number) {
  const t0 = Date.now();
  return () => start + (Date.now() - t0);
}

function deferred() {
  let resolve!: () => void;
  let reject!: (e: Error) => void;
  const promise = new Promise<void>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const splash = () => document.querySelector('[data-testid="splash"]');

describe('Splash', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    document.body.innerHTML = `${staticSplashHtml()}<div id="root"></div>`;
  });
  afterEach(() => {
    vi.useRealTimers();
    document.head.innerHTML = '';
  });

  it('takes over from the static splash and, ready at 150 ms, leaves at 400 ms without a bar and is gone at 600 ms', async () => {
    const ready = deferred();
    const onDone = vi.fn();
    render(<Splash ready={ready.promise} onDone={onDone} now={pageClock(100)} />, { container: document.getElementById('root')!.appendChild(document.createElement('div')) });
    expect(document.getElementById('fnw-splash-static')).toBeNull();
    expect(document.getElementById('fnw-splash-css')?.tagName).toBe('STYLE');
    expect(document.getElementById('root')!.getAttribute('aria-busy')).toBe('true');
    await act(async () => { await vi.advanceTimersByTimeAsync(50); ready.resolve(); });
    await act(async () => { await vi.advanceTimersByTimeAsync(249); });
    expect(splash()!.className).toBe('fnw-splash');
    await act(async () => { await vi.advanceTimersByTimeAsync(1); });
    expect(splash()!.className).toBe('fnw-splash fnw-splash--leaving');
    expect(onDone).not.toHaveBeenCalled();
    await act(async () => { await vi.advanceTimersByTimeAsync(200); });
    expect(splash()).toBeNull();
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(document.getElementById('root')!.hasAttribute('aria-busy')).toBe(false);
    expect(document.getElementById('fnw-splash-css')).toBeNull();
  });

  it('shows the bar from 600 ms and, ready at 700 ms, fades at once', async () => {
    const ready = deferred();
    render(<Splash ready={ready.promise} now={pageClock(100)} />);
    await act(async () => { await vi.advanceTimersByTimeAsync(500); });
    expect(splash()!.className).toBe('fnw-splash fnw-splash--bar');
    await act(async () => { await vi.advanceTimersByTimeAsync(100); ready.resolve(); });
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    expect(splash()!.className).toContain('fnw-splash--leaving');
  });

  it('resumes the bar fade when it first renders at 700 ms', () => {
    render(<Splash ready={new Promise(() => {})} now={pageClock(700)} />);
    expect(splash()!.className).toBe('fnw-splash fnw-splash--bar-resume');
    expect((splash() as HTMLElement).style.getPropertyValue('--fnw-splash-bar-resume')).toBe('-100ms');
  });

  it('leaves at once when readiness rejects', async () => {
    const ready = deferred();
    render(<Splash ready={ready.promise} now={pageClock(50)} />);
    await act(async () => { ready.reject(new Error('no')); await vi.advanceTimersByTimeAsync(0); });
    expect(splash()!.className).toContain('fnw-splash--leaving');
  });

  it('gives up at 20,000 ms with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const onTimeout = vi.fn();
    render(<Splash ready={new Promise(() => {})} onTimeout={onTimeout} now={pageClock(0)} />);
    await act(async () => { await vi.advanceTimersByTimeAsync(20000); });
    expect(onTimeout).toHaveBeenCalledWith(20000);
    expect(warn).toHaveBeenCalledWith('Splash left after 20000 ms without the app being ready.');
    expect(splash()!.className).toContain('fnw-splash--leaving');
    warn.mockRestore();
  });
});
