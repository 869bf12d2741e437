import { useEffect, useRef } from 'react';
import type { AppMode } from '../settings/config';
import { GlobeIcon } from './icons';

export const GLINT_PERIOD_MS = 6000;
const GLINT_MOVE_DELAY_MS = 100;
const GLINT_VISIBLE_MS = 2000;

export interface HeaderPanelProps {
  appMode: AppMode;
  /** A session is active; the glint's cycle starts afresh when this changes. */
  running: boolean;
  onTranslateMode: () => void;
}

/** Random position of the glint, 5 % to 85 %. */
function glintPosition(): string {
  return `${(5 + Math.random() * 80).toFixed(1)}%`;
}

export function HeaderPanel({ appMode, running, onTranslateMode }: HeaderPanelProps) {
  const button = useRef<HTMLButtonElement>(null);
  const active = appMode === 'translate';

  // The glint on the active button: hidden, moved 100 ms later and shown, hidden 2 s after that;
  // again every 6 s, and afresh when a session starts or ends. The style sheet draws it from
  // these custom properties.
  useEffect(() => {
    const style = button.current?.style;
    if (!style) return;
    if (!active) {
      style.removeProperty('--dot-opacity');
      return;
    }
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (ms: number, run: () => void) => {
      const id = setTimeout(() => {
        timers.delete(id);
        run();
      }, ms);
      timers.add(id);
    };
    const cycle = () => {
      style.setProperty('--dot-opacity', '0');
      later(GLINT_MOVE_DELAY_MS, () => {
        style.setProperty('--dot-top', glintPosition());
        style.setProperty('--dot-left', glintPosition());
        style.setProperty('--dot-opacity', '0.9');
        later(GLINT_VISIBLE_MS, () => style.setProperty('--dot-opacity', '0'));
      });
    };
    cycle();
    const interval = setInterval(cycle, GLINT_PERIOD_MS);
    return () => {
      clearInterval(interval);
      timers.forEach(clearTimeout);
    };
  }, [active, running]);

  return (
    <div className="header-panel" style={{ height: 40, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <div className="mode-switch" style={{ width: '75%', maxWidth: 600 }}>
        <button
          ref={button}
          type="button"
          className={active ? 'mode-switch-btn active' : 'mode-switch-btn'}
          onClick={onTranslateMode}
        >
          <GlobeIcon />
          <span>Real-Time Voice Translation</span>
        </button>
      </div>
    </div>
  );
}
