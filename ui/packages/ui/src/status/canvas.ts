// Canvas sizing for the device pixel ratio, shared by waveform and meter drawings.

export interface CanvasMemo {
  width?: number;
  height?: number;
  ratio?: number;
}

const pixelRatio = () => (typeof window !== 'undefined' && window.devicePixelRatio) || 1;

/** Resizes only when the CSS size or the ratio changed since the memo; always resets the transform. */
export function sizeCanvas(canvas: HTMLCanvasElement, width: number, height: number, memo: CanvasMemo): CanvasRenderingContext2D | null {
  const ratio = pixelRatio();
  if (memo.width !== width || memo.height !== height || memo.ratio !== ratio) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    memo.width = width;
    memo.height = height;
    memo.ratio = ratio;
  }
  const ctx = canvas.getContext('2d');
  ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
  return ctx;
}

/** Like `sizeCanvas` without a memo (resizing when the pixel size differs), and clears the area. */
export function prepareCanvas(canvas: HTMLCanvasElement, width: number, height: number): CanvasRenderingContext2D | null {
  const ratio = pixelRatio();
  const pw = Math.round(width * ratio);
  const ph = Math.round(height * ratio);
  if (canvas.width !== pw || canvas.height !== ph) {
    canvas.width = pw;
    canvas.height = ph;
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
  }
  const ctx = canvas.getContext('2d');
  if (ctx) {
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);
  }
  return ctx;
}

export const isSmallScreen = (width: number, height: number): boolean => Math.min(width, height) < 768;
