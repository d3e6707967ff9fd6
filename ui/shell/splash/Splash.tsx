import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import splashCss from './fnw-splash.css?raw';
import { APP_SPLASH, safeAccent, splashInnerHtml, type SplashConfig } from './splashMarkup';
import { barStateAt, FADE_MS, leaveTime } from './splashTiming';

export const STATIC_SPLASH_ID = 'fnw-splash-static';
export const SPLASH_CSS_ID = 'fnw-splash-css';

let renderCount = 0;

/** Crash screens and uncaught errors take the splash down at once. */
export function removeSplashInEmergency(doc: Document = document): void {
  doc.getElementById(STATIC_SPLASH_ID)?.remove();
  doc.getElementById(SPLASH_CSS_ID)?.remove();
  doc.getElementById('root')?.removeAttribute('aria-busy');
}

export interface SplashProps {
  config?: SplashConfig;
  ready: Promise<unknown>;
  onFirstPaint?: () => void;
  onDone?: () => void;
  onTimeout?: (pageTime: number) => void;
  /** Page clock; tests replace it. */
  now?: () => number;
}

export function Splash({ config = APP_SPLASH, ready, onFirstPaint, onDone, onTimeout, now = () => performance.now() }: SplashProps) {
  const initialBar = useMemo(() => barStateAt(now(), config.barAfterMs), []); // eslint-disable-line react-hooks/exhaustive-deps
  const [barShown, setBarShown] = useState(initialBar.modifier === 'fnw-splash--bar');
  const [leaving, setLeaving] = useState(false);
  const [gone, setGone] = useState(false);
  const n = useMemo(() => String(++renderCount), []);
  const leavingRef = useRef(false);
  const callbacks = useRef({ onFirstPaint, onDone, onTimeout });
  callbacks.current = { onFirstPaint, onDone, onTimeout };

  useLayoutEffect(() => {
    document.getElementById(STATIC_SPLASH_ID)?.remove();
    if (!document.getElementById(SPLASH_CSS_ID)) {
      const style = document.createElement('style');
      style.id = SPLASH_CSS_ID;
      style.textContent = splashCss;
      document.head.appendChild(style);
    }
    document.getElementById('root')?.setAttribute('aria-busy', 'true');
  }, []);

  useEffect(() => {
    const timers: number[] = [];
    let frame = 0;
    let cancelled = false;
    const at = (pageTime: number, fn: () => void) => timers.push(window.setTimeout(fn, Math.max(0, pageTime - now())));

    const leave = () => {
      if (leavingRef.current || cancelled) return;
      leavingRef.current = true;
      setLeaving(true);
      timers.push(window.setTimeout(() => {
        document.getElementById('root')?.removeAttribute('aria-busy');
        setGone(true);
        document.getElementById(SPLASH_CSS_ID)?.remove();
        callbacks.current.onDone?.();
      }, FADE_MS));
    };

    if (!barShown) at(config.barAfterMs, () => { if (!leavingRef.current) setBarShown(true); });
    frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => callbacks.current.onFirstPaint?.());
    });
    ready.then(
      () => {
        if (cancelled) return;
        // Past the minimum it leaves now, not after whatever tasks are queued by then.
        const readyAt = now();
        const when = leaveTime(readyAt, config.minMs);
        if (when <= readyAt) leave();
        else at(when, leave);
      },
      () => leave(),
    );
    at(config.timeoutMs, () => {
      if (leavingRef.current) return;
      const t = now();
      callbacks.current.onTimeout?.(t);
      console.warn(`Splash left after ${Math.round(t)} ms without the app being ready.`);
      leave();
    });
    return () => {
      cancelled = true;
      timers.forEach((t) => clearTimeout(t));
      cancelAnimationFrame(frame);
      document.getElementById('root')?.removeAttribute('aria-busy');
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  if (gone) return null;
  const classes = ['fnw-splash'];
  if (barShown) classes.push('fnw-splash--bar');
  else if (initialBar.modifier === 'fnw-splash--bar-resume') classes.push('fnw-splash--bar-resume');
  if (leaving) classes.push('fnw-splash--leaving');
  const style: Record<string, string> = { '--fnw-splash-accent': safeAccent(config.accent) };
  if (initialBar.resumeDelayMs !== null && !barShown) style['--fnw-splash-bar-resume'] = `${initialBar.resumeDelayMs}ms`;
  return (
    <div
      className={classes.join(' ')}
      style={style}
      aria-busy={leaving ? undefined : 'true'}
      data-testid="splash"
      dangerouslySetInnerHTML={{ __html: splashInnerHtml(config, n) }}
    />
  );
}
