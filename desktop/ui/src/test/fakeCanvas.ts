// A 2D context that records what is drawn, for the canvas displays' tests.
import type { Context2D } from '../features/levels/canvas';

export interface RecordedGradient {
  stops: [number, string][];
}

export interface FakeContext extends Context2D {
  /** The stroke style of each stroke() call, in order. */
  strokes: string[];
  /** The fill style of each fill() call: a colour text or a recorded gradient. */
  fills: (string | RecordedGradient)[];
  clears: number;
  transforms: number[][];
  /** Forgets what was recorded so far. */
  reset(): void;
}

export function fakeContext(): FakeContext {
  const ctx = {
    strokes: [] as string[],
    fills: [] as (string | RecordedGradient)[],
    clears: 0,
    transforms: [] as number[][],
    fillStyle: '' as unknown,
    strokeStyle: '' as unknown,
    lineWidth: 1,
    lineJoin: 'miter',
    lineCap: 'butt',
    shadowColor: '',
    shadowBlur: 0,
    shadowOffsetY: 0,
    beginPath() {},
    closePath() {},
    moveTo() {},
    lineTo() {},
    arc() {},
    arcTo() {},
    ellipse() {},
    fill() {
      ctx.fills.push(ctx.fillStyle as string | RecordedGradient);
    },
    stroke() {
      ctx.strokes.push(ctx.strokeStyle as string);
    },
    clearRect() {
      ctx.clears += 1;
    },
    setTransform(...args: number[]) {
      ctx.transforms.push(args);
    },
    createLinearGradient() {
      const gradient: RecordedGradient & { addColorStop(at: number, color: string): void } = {
        stops: [],
        addColorStop(at: number, color: string) {
          gradient.stops.push([at, color]);
        },
      };
      return gradient;
    },
    reset() {
      ctx.strokes = [];
      ctx.fills = [];
      ctx.clears = 0;
    },
  };
  return ctx as unknown as FakeContext;
}
