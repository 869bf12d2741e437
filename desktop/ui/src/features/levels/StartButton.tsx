import type { CSSProperties } from 'react';

export const START_BUTTON_DOTS = 21;
const MIDDLE_DOT = (START_BUTTON_DOTS - 1) / 2;

export interface StartButtonProps {
  isRunning: boolean;
  disabled?: boolean;
  onClick: () => void;
  /** Playback level, nominally 0..1; sets the depth of the pulse while running. */
  level?: number;
}

/** Depth of the pulse: 0 when stopped, growing with the level up to 3 (from 0.75 on). */
export function flowFor(isRunning: boolean, level: number): number {
  return isRunning ? Math.min(level * 4, 3) : 0;
}

/** The style sheet's variables of dot `index`: the swell runs from the middle outward. */
export function dotStyle(index: number): Record<string, string | number> {
  const d = Math.abs(index - MIDDLE_DOT);
  const s = d / MIDDLE_DOT;
  return {
    '--i': index,
    '--dot-delay': `${d * 0.06}s`,
    '--dot-size': `${Math.max(20 - 14 * s, 4)}px`,
    '--dot-opacity': 0.35 + 0.6 * (1 - s),
    '--dot-glow': `${8 + 22 * (1 - s)}px`,
  };
}

// The motion is the style sheet's: this component only hands it the level and the dot layout
// as custom properties (set through the style object, so no style attribute is parsed).
export function StartButton({ isRunning, disabled = false, onClick, level = 0 }: StartButtonProps) {
  const classes = ['start-btn', isRunning ? 'stop' : 'start'];
  if (isRunning) classes.push('flowing');
  if (!disabled) classes.push('lit');
  return (
    <button
      type="button"
      className={classes.join(' ')}
      disabled={disabled}
      onClick={onClick}
      aria-label={isRunning ? 'Stop' : 'Start'}
      style={{ '--flow': flowFor(isRunning, level) } as CSSProperties}
    >
      {isRunning && (
        <span className="start-btn-waves" aria-hidden="true">
          {Array.from({ length: START_BUTTON_DOTS }, (_, i) => (
            <span
              key={i}
              className="start-btn-wave-dot"
              style={{ ...dotStyle(i), ...(i === MIDDLE_DOT ? { visibility: 'hidden' } : {}) } as CSSProperties}
            />
          ))}
        </span>
      )}
      <span className="start-btn-icon" aria-hidden="true">
        <svg width={20} height={20} viewBox="0 0 20 20" fill="none">
          {isRunning ? (
            <rect x={3} y={3} width={14} height={14} rx={3} fill="currentColor" />
          ) : (
            <path d="M5 3L17 10L5 17V3Z" fill="currentColor" />
          )}
        </svg>
      </span>
    </button>
  );
}
