import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type FakeContext, type RecordedGradient, fakeContext } from '../../test/fakeCanvas';
import { drawBarsFrame, initialBarsState, InputLevelBars } from './InputLevelBars';
import { drawWaveFrame, initialWaveState } from './HistoryWave';
import { StartButton } from './StartButton';
import { lightenColor } from './canvas';

afterEach(() => {
  vi.useRealTimers();
});

describe('StartButton', () => {
  const button = () => screen.getByRole('button');
  const flow = () => button().style.getPropertyValue('--flow');

  it.each([
    ['stopped', false, false, 0.5, 'start-btn start lit', '0'],
    ['stopped and disabled', false, true, 0.5, 'start-btn start', '0'],
    ['running at 0.2', true, false, 0.2, 'start-btn stop flowing lit', '0.8'],
    ['running at 1 (capped)', true, false, 1, 'start-btn stop flowing lit', '3'],
  ])('%s', (_name, isRunning, disabled, level, classes, expectedFlow) => {
    render(<StartButton isRunning={isRunning} disabled={disabled} level={level} onClick={() => {}} />);
    expect(button().className).toBe(classes);
    expect(flow()).toBe(expectedFlow);
    expect(button().querySelectorAll('.start-btn-wave-dot')).toHaveLength(isRunning ? 21 : 0);
    // The stop sign while running, the play sign otherwise.
    expect(button().querySelector(isRunning ? 'rect' : 'path')).not.toBeNull();
    expect(button().querySelector(isRunning ? 'path' : 'rect')).toBeNull();
  });

  it('lays the dots out from the middle outward, with the middle one hidden', () => {
    render(<StartButton isRunning onClick={() => {}} />);
    const dots = [...button().querySelectorAll<HTMLElement>('.start-btn-wave-dot')];
    const vars = (dot: HTMLElement) =>
      ['--dot-size', '--dot-delay', '--dot-opacity', '--dot-glow'].map((v) => dot.style.getPropertyValue(v));
    expect(vars(dots[0])).toEqual(['6px', '0.6s', '0.35', '8px']);
    expect(vars(dots[20])).toEqual(vars(dots[0]));
    expect(vars(dots[10])).toEqual(['20px', '0s', '0.95', '30px']);
    expect(dots[10].style.visibility).toBe('hidden');
    expect(dots[9].style.visibility).toBe('');
  });

  it('passes clicks and refuses them when disabled', () => {
    const onClick = vi.fn();
    const { rerender } = render(<StartButton isRunning={false} onClick={onClick} />);
    button().click();
    rerender(<StartButton isRunning={false} disabled onClick={onClick} />);
    button().click();
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

describe('lightenColor', () => {
  it.each([
    ['#3b82f6', 20, 'rgb(110, 181, 255)'],
    ['#000000', 0, 'rgb(0, 0, 0)'],
    ['#22c55e', 100, 'rgb(255, 255, 255)'],
  ])('%s by %d%% gives %s', (color, percent, expected) => {
    expect(lightenColor(color, percent)).toBe(expected);
  });
});

describe('HistoryWave frames', () => {
  it('shrinks an inactive wave over 60 frames, then draws only the flat line', () => {
    const ctx = fakeContext();
    const state = initialWaveState();
    for (let frame = 1; frame < 60; frame += 1) drawWaveFrame(ctx, state, 300, 100, false, '#3b82f6');
    expect(ctx.strokes).toHaveLength(59 * 6);
    ctx.reset();
    drawWaveFrame(ctx, state, 300, 100, false, '#3b82f6');
    expect(state.amplitude).toBe(0.3);
    expect(ctx.strokes).toEqual(['rgba(255,255,255,0.18)']);
  });

  it('draws six strokes of the colour with falling opacity while active, whatever the level', () => {
    const ctx = fakeContext();
    const state = { ...initialWaveState(), amplitude: 0.3, target: 2 };
    drawWaveFrame(ctx, state, 300, 100, true, '#3b82f6');
    expect(ctx.strokes).toEqual(['#3b82f699', '#3b82f680', '#3b82f666', '#3b82f64d', '#3b82f633', '#3b82f619']);
    // The newest point is the clamped level smoothed by 0.4 from the previous point (0).
    expect(state.points).toHaveLength(48);
    expect(state.points.at(-1)).toBeCloseTo(0.8);
  });
});

describe('InputLevelBars frames', () => {
  // Frames at 60 per second until the smoothed level has settled at the target.
  function settle(ctx: FakeContext, target: number, active = true) {
    const state = { ...initialBarsState(), target };
    for (let t = 1; t <= 200; t += 1) drawBarsFrame(ctx, state, 320, 44, t * 16.67, active, '#22c55e');
    ctx.reset();
    drawBarsFrame(ctx, state, 320, 44, 201 * 16.67, active, '#22c55e');
    return state;
  }
  const gradientStops = (ctx: FakeContext) =>
    (ctx.fills.find((f) => typeof f !== 'string') as RecordedGradient | undefined)?.stops.map(([, c]) => c);

  it.each([
    ['silent', 0, true, undefined],
    ['inactive', 0.8, false, undefined],
    ['quiet: grey-blue', 0.05, true, ['rgba(100, 120, 140, 0.3)', 'rgba(120, 140, 160, 0.2)', 'rgba(100, 120, 140, 0.3)']],
    [
      'loud: the colour gradient',
      0.5,
      true,
      ['rgba(74, 222, 128, 0.3)', '#22c55e', 'rgb(85, 248, 145)', '#22c55e', 'rgba(74, 222, 128, 0.3)'],
    ],
  ])('%s', (_name, level, active, stops) => {
    const ctx = fakeContext();
    settle(ctx, level, active);
    expect(ctx.clears).toBe(1);
    expect(gradientStops(ctx)).toEqual(stops);
    if (stops) expect(ctx.fills.filter((f) => typeof f !== 'string')).toHaveLength(64);
  });

  it('sizes the canvas to its CSS box times the pixel ratio and clamps the level', async () => {
    vi.useFakeTimers();
    const ctx = fakeContext();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as unknown as RenderingContext);
    vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 300, height: 44 } as DOMRect);
    vi.spyOn(window, 'devicePixelRatio', 'get').mockReturnValue(2);
    const { container } = render(<InputLevelBars level={7} active label="Input" />);
    const canvas = container.querySelector('canvas')!;
    expect([canvas.width, canvas.height]).toEqual([600, 88]);
    expect(ctx.transforms[0]).toEqual([2, 0, 0, 2, 0, 0]);
    expect(container.querySelector('.waveform-label.input')).toHaveTextContent('Input');

    await act(async () => {
      vi.advanceTimersByTime(3000);
    });
    // Clamped to 1: the bars reach the gradient and their caps glow.
    expect(ctx.fills.some((f) => f === 'rgba(74, 222, 128, 0.01)')).toBe(true);
  });
});
