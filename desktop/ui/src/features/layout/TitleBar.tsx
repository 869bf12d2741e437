import { appWindow, handleDragRegionMouseDown } from '../../lib/shell';
import { CloseIcon, MinimizeIcon, VolumeIcon } from './icons';

export interface TitleBarProps {
  onClose?: () => void;
  volume?: number;
  onVolumeChange?: (volume: number) => void;
}

const ignore = () => {};

/** The page's own title bar: the window has no system decorations. */
export function TitleBar({ onClose, volume = 1, onVolumeChange }: TitleBarProps) {
  return (
    <div className="titlebar">
      {/* Only a press on the title area itself moves the window, not one on its picture or name. */}
      <div className="titlebar-title" data-drag-region="" onMouseDown={handleDragRegionMouseDown}>
        <span className="titlebar-icon">
          <img src="/icons/icon2.jpg" alt="" />
        </span>
        <span>Quillon</span>
      </div>
      <div className="titlebar-volume">
        <VolumeIcon volume={volume} />
        <input
          className="titlebar-volume-slider"
          type="range"
          aria-label="Volume"
          min={0}
          max={1}
          step={0.01}
          value={volume}
          onChange={(e) => onVolumeChange?.(Number.parseFloat(e.target.value))}
        />
      </div>
      <div className="titlebar-buttons">
        <button
          type="button"
          className="titlebar-btn minimize"
          title="Minimize"
          aria-label="Minimize"
          onClick={() => appWindow.minimize().catch(ignore)}
        >
          <MinimizeIcon />
        </button>
        <button
          type="button"
          className="titlebar-btn close"
          title="Close"
          aria-label="Close"
          onClick={() => (onClose ? onClose() : appWindow.close().catch(ignore))}
        >
          <CloseIcon />
        </button>
      </div>
    </div>
  );
}
