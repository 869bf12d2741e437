// Six layered waves behind the history text, drawn from the recent playback level.
import { useEffect, useRef } from 'react';
import { type Context2D, clamp01, useCanvasLoop } from './canvas';

export const WAVE_POINTS = 48;
const STROKES = 6;
const BASE_LINE_WIDTH = 1;
const IDLE_AMPLITUDE = 0.3;
/** Below this the inactive wave is drawn as one flat line. */
const IDLE_SNAP = 0.305;

export interface WaveState {
  points: number[];
  target: number;
  phase: number;
  amplitude: number;
}

export function initialWaveState(): WaveState {
  return { points: new Array<number>(WAVE_POINTS).fill(0), target: 0, phase: 0, amplitude: 1 };
}

/** Two lower-case hex digits of an opacity 0..1, the suffix of a "#rrggbb" colour. */
const alphaHex = (opacity: number) => Math.round(opacity * 255).toString(16).padStart(2, '0');

/** One frame: smooth the level into the point list, then draw; mutates `state`. */
export function drawWaveFrame(
  ctx: Context2D,
  state: WaveState,
  width: number,
  height: number,
  active: boolean,
  color: string,
): void {
  const last = state.points[state.points.length - 1] ?? 0;
  state.points.push(last + (state.target - last) * 0.4);
  if (state.points.length > WAVE_POINTS) state.points.shift();
  if (!active) {
    state.amplitude += (IDLE_AMPLITUDE - state.amplitude) * 0.08;
    if (state.amplitude <= IDLE_SNAP) state.amplitude = IDLE_AMPLITUDE;
  }
  state.phase += 0.06;

  const mid = height / 2;
  ctx.clearRect(0, 0, width, height);
  if (!active && state.amplitude <= IDLE_SNAP) {
    ctx.beginPath();
    ctx.moveTo(0, mid);
    ctx.lineTo(width, mid);
    ctx.strokeStyle = 'rgba(255,255,255,0.18)';
    ctx.lineWidth = 1.5;
    ctx.stroke();
    return;
  }

  const deflection = mid * 0.65;
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  for (let m = 0; m < STROKES; m += 1) {
    const size = 0.72 ** m;
    const fade = 1 - m / STROKES;
    const strokePhase = state.phase + 0.45 * m;
    ctx.beginPath();
    for (let k = 0; k < WAVE_POINTS; k += 1) {
      const u = k / (WAVE_POINTS - 1);
      const x = u * width;
      const envelope = 0.35 + 0.65 * (1 - Math.abs(u - 0.5) * 1.8);
      const shape = Math.sin(6 * Math.PI * u + strokePhase) + 0.4 * Math.sin(11 * Math.PI * u + 1.3 * strokePhase);
      const y = mid - shape * (state.points[k] ?? 0) * deflection * size * envelope * state.amplitude;
      if (k === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    }
    ctx.strokeStyle = `${color}${alphaHex(fade * 0.6)}`;
    ctx.lineWidth = fade * 1.4 + BASE_LINE_WIDTH * 0.5;
    ctx.stroke();
  }
}

export interface HistoryWaveProps {
  level: number;
  /** "#" and six hexadecimal digits. */
  color?: string;
  active: boolean;
}

export function HistoryWave({ level, color = '#ffffff', active }: HistoryWaveProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const state = useRef<WaveState>(initialWaveState());

  useEffect(() => {
    state.current.target = clamp01(level);
  }, [level]);
  useEffect(() => {
    if (active) state.current.amplitude = 1;
  }, [active]);

  useCanvasLoop(canvas, (ctx, width, height) => drawWaveFrame(ctx, state.current, width, height, active, color), [
    active,
    color,
  ]);

  return <canvas ref={canvas} style={{ width: '100%', height: '100%', display: 'block' }} />;
}
