// Drawing helpers and the frame loop shared by the two canvas displays.
import { type RefObject, useEffect, useRef } from 'react';

/** The 2D context operations the displays use (a recording fake stands in for it in tests). */
export type Context2D = Pick<
  CanvasRenderingContext2D,
  | 'beginPath'
  | 'closePath'
  | 'moveTo'
  | 'lineTo'
  | 'arc'
  | 'arcTo'
  | 'ellipse'
  | 'fill'
  | 'stroke'
  | 'clearRect'
  | 'setTransform'
  | 'createLinearGradient'
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
  | 'lineJoin'
  | 'lineCap'
  | 'shadowColor'
  | 'shadowBlur'
  | 'shadowOffsetY'
>;

export const clamp01 = (value: number) => Math.min(Math.max(value, 0), 1);

/** "#rrggbb" lightened by `percent` of full scale per channel, as "rgb(r, g, b)". */
export function lightenColor(color: string, percent: number): string {
  const add = Math.round(2.55 * percent);
  const channel = (at: number) => Math.min(Number.parseInt(color.slice(at, at + 2), 16) + add, 255);
  return `rgb(${channel(1)}, ${channel(3)}, ${channel(5)})`;
}

/** A filled box with round corners; too flat a box for its radius becomes an ellipse. */
export function fillRoundedRect(
  ctx: Context2D,
  x: number,
  y: number,
  width: number,
  height: number,
  radius: number,
  fill: string | CanvasGradient,
): void {
  ctx.beginPath();
  if (height < 2 * radius) {
    ctx.ellipse(x + width / 2, y + height / 2, width / 2, height / 2, 0, 0, 2 * Math.PI);
  } else {
    ctx.moveTo(x + radius, y);
    ctx.arcTo(x + width, y, x + width, y + height, radius);
    ctx.arcTo(x + width, y + height, x, y + height, radius);
    ctx.arcTo(x, y + height, x, y, radius);
    ctx.arcTo(x, y, x + width, y, radius);
  }
  ctx.closePath();
  ctx.fillStyle = fill;
  ctx.fill();
}

/**
 * Sizes the backing store to the element's CSS size times the device pixel ratio and scales the
 * drawing transform, so callers draw in CSS pixels. Answers the CSS size.
 */
export function fitCanvas(canvas: HTMLCanvasElement, ctx: Context2D): { width: number; height: number } {
  const ratio = window.devicePixelRatio || 1;
  const box = canvas.getBoundingClientRect();
  canvas.width = Math.max(1, Math.floor(box.width * ratio));
  canvas.height = Math.max(1, Math.floor(box.height * ratio));
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { width: box.width, height: box.height };
}

export type FrameDraw = (ctx: Context2D, width: number, height: number, timestamp: number) => void;

/**
 * Runs `draw` once per display frame while mounted, with the canvas kept at its CSS size. The
 * loop restarts when a value of `restartOn` changes; `draw` is read at each frame, so it may
 * close over the latest properties. Per-frame state belongs in the caller's references.
 */
export function useCanvasLoop(canvasRef: RefObject<HTMLCanvasElement>, draw: FrameDraw, restartOn: unknown[]): void {
  const latestDraw = useRef(draw);
  latestDraw.current = draw;

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d') as Context2D | null | undefined;
    if (!canvas || !ctx) return;
    let size = fitCanvas(canvas, ctx);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => {
      size = fitCanvas(canvas, ctx);
    });
    observer?.observe(canvas);
    let frame = 0;
    const tick = (timestamp: number) => {
      latestDraw.current(ctx, size.width, size.height, timestamp);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, restartOn);
}
