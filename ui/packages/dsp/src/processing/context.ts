// Keeping the page's audio context running.

export interface ResumableContext {
  readonly state: string;
  resume(): Promise<void>;
  addEventListener?(type: 'statechange', listener: () => void): void;
  removeEventListener?(type: 'statechange', listener: () => void): void;
}

/** True when the context ends up running; a closed one is never asked. */
export async function resumeContext(ctx: ResumableContext): Promise<boolean> {
  if (ctx.state === 'running') return true;
  if (ctx.state === 'closed') return false;
  try {
    await ctx.resume();
  } catch {
    // Resuming without a user gesture may be refused; the state says what happened.
  }
  return (ctx.state as string) === 'running';
}

interface GestureTarget {
  addEventListener(type: string, listener: () => void, options?: AddEventListenerOptions): void;
  removeEventListener(type: string, listener: () => void, options?: EventListenerOptions): void;
}

/**
 * While the context is "interrupted" (phone calls, other apps taking the output), the next
 * pointer or key press resumes it. Answers the function that removes every listener.
 */
export function unlockContext(ctx: ResumableContext, target: GestureTarget = globalThis as unknown as GestureTarget): () => void {
  let armed = false;
  const onGesture = () => {
    disarm();
    void resumeContext(ctx);
  };
  const arm = () => {
    if (armed) return;
    armed = true;
    target.addEventListener('pointerdown', onGesture, { capture: true, once: true });
    target.addEventListener('keydown', onGesture, { capture: true, once: true });
  };
  const disarm = () => {
    if (!armed) return;
    armed = false;
    target.removeEventListener('pointerdown', onGesture, { capture: true });
    target.removeEventListener('keydown', onGesture, { capture: true });
  };
  const onState = () => {
    if (ctx.state === 'interrupted') arm();
    else disarm();
  };
  ctx.addEventListener?.('statechange', onState);
  onState();
  return () => {
    disarm();
    ctx.removeEventListener?.('statechange', onState);
  };
}

const added = new WeakMap<BaseAudioContext, Map<string, Promise<boolean>>>();

/**
 * Adds a worklet module (the URL of its bundled file, `?worker&url`) once per context; false
 * when worklets are missing or adding failed.
 */
export function addWorkletOnce(ctx: BaseAudioContext, url: string): Promise<boolean> {
  let urls = added.get(ctx);
  if (!urls) added.set(ctx, (urls = new Map()));
  const known = urls.get(url);
  if (known) return known;
  const attempt = (async () => {
    if (!ctx.audioWorklet) return false;
    try {
      await ctx.audioWorklet.addModule(url);
      return true;
    } catch {
      return false;
    }
  })();
  urls.set(url, attempt);
  return attempt;
}
