// 64 rounded bars that follow the capture level; grey while the input is quiet.
import { useEffect, useRef } from 'react';
import { type Context2D, clamp01, fillRoundedRect, lightenColor, useCanvasLoop } from './canvas';

export const BAR_COUNT = 64;
const BAR_GAP = 1.5;
/** Frame length at 60 frames a second; slower frames move the bars proportionally further. */
const NOMINAL_FRAME_MS = 16.67;

export interface BarsState {
  heights: number[];
  target: number;
  smoothed: number;
  phase: number;
  lastTime: number;
}

export function initialBarsState(): BarsState {
  return { heights: new Array<number>(BAR_COUNT).fill(0), target: 0, smoothed: 0, phase: 0, lastTime: 0 };
}

/** One frame at `timestamp` (ms); mutates `state`. */
export function drawBarsFrame(
  ctx: Context2D,
  state: BarsState,
  width: number,
  height: number,
  timestamp: number,
  active: boolean,
  color: string,
): void {
  const elapsed = timestamp - state.lastTime;
  state.lastTime = timestamp;
  const f = Math.min(elapsed / NOMINAL_FRAME_MS, 2);
  state.smoothed += (state.target - state.smoothed) * 0.15 * f;
  state.phase += 0.08 * f;

  ctx.clearRect(0, 0, width, height);
  if (!active || state.smoothed < 0.02) return;

  const mid = height / 2;
  const slot = width / BAR_COUNT;
  const b = state.smoothed;
  const phase = state.phase;
  for (let z = 0; z < BAR_COUNT; z += 1) {
    const left = z * slot + BAR_GAP / 2;
    const barWidth = slot - BAR_GAP;
    const centre = left + barWidth / 2;
    const s1 = Math.sin((2 * Math.PI * z) / BAR_COUNT + phase) * 0.5 + 0.5;
    const s2 = Math.sin((3 * Math.PI * z) / BAR_COUNT + 1.3 * phase) * 0.25 + 0.25;
    const s3 = Math.cos((1.5 * Math.PI * z) / BAR_COUNT - 0.8 * phase) * 0.15 + 0.15;
    const shape = (s1 + s2 + s3) / 0.9;
    const jitter = Math.sin(1.7 * z + 2 * phase) * 0.2;
    const goal = Math.min(Math.max(b * (shape + jitter * b), 0.05), 1);
    state.heights[z] += (goal - state.heights[z]) * 0.18 * f;
    const half = Math.max(2, state.heights[z] * mid);

    const gradient = ctx.createLinearGradient(0, mid - half, 0, mid + half);
    if (b > 0.1) {
      gradient.addColorStop(0, 'rgba(74, 222, 128, 0.3)');
      gradient.addColorStop(0.3, color);
      gradient.addColorStop(0.5, lightenColor(color, 20));
      gradient.addColorStop(0.7, color);
      gradient.addColorStop(1, 'rgba(74, 222, 128, 0.3)');
    } else {
      gradient.addColorStop(0, 'rgba(100, 120, 140, 0.3)');
      gradient.addColorStop(0.5, 'rgba(120, 140, 160, 0.2)');
      gradient.addColorStop(1, 'rgba(100, 120, 140, 0.3)');
    }
    fillRoundedRect(ctx, left, mid - half, barWidth, 2 * half, Math.min(2, barWidth / 2), gradient);

    if (half > 8 && b > 0.3) {
      ctx.shadowColor = color;
      ctx.shadowBlur = 2;
      ctx.shadowOffsetY = -4;
      fillRoundedRect(ctx, left, mid - half, barWidth, 4, 2, 'rgba(74, 222, 128, 0.01)');
      ctx.shadowBlur = 0;
      ctx.shadowOffsetY = 0;
    }
    if (half > 15) {
      ctx.beginPath();
      ctx.arc(centre, mid, 1.5, 0, 2 * Math.PI);
      ctx.fillStyle = 'rgba(255,255,255,0.15)';
      ctx.fill();
    }
  }
}

export interface InputLevelBarsProps {
  level: number;
  /** "#" and six hexadecimal digits. */
  color?: string;
  active: boolean;
  label?: string;
}

export function InputLevelBars({ level, color = '#22c55e', active, label }: InputLevelBarsProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const state = useRef<BarsState>(initialBarsState());

  useEffect(() => {
    state.current.target = clamp01(level);
  }, [level]);

  useCanvasLoop(
    canvas,
    (ctx, width, height, timestamp) => drawBarsFrame(ctx, state.current, width, height, timestamp, active, color),
    [active, color],
  );

  return (
    <div className="waveform-bar">
      {label !== undefined && <span className={`waveform-label ${label.toLowerCase()}`}>{label}</span>}
      <div className="waveform-track">
        <canvas ref={canvas} />
      </div>
    </div>
  );
}
