import { type CSSProperties, useState } from 'react';
import { flagImageUrl } from './flags';

export interface FlagIconProps {
  /** A language code. */
  code: string;
  /** Width in CSS pixels. */
  size?: number;
}

/**
 * The flag of a language, or a globe once the picture failed to load (or has no usable
 * address). The instance keeps the globe from then on.
 */
export function FlagIcon({ code, size = 16 }: FlagIconProps) {
  const [failed, setFailed] = useState(false);
  const url = flagImageUrl(code);
  const height = Math.round(size * 0.75);

  if (failed || url === null) {
    // Sizes reach the style sheet as custom properties; the box's look is the style sheet's.
    const vars = {
      '--flag-width': `${size}px`,
      '--flag-height': `${height}px`,
      '--flag-font-size': `${Math.round(size * 0.65)}px`,
    } as CSSProperties;
    return (
      <span className="flag-fallback" title={code} style={vars}>
        {'\u{1F310}'}
      </span>
    );
  }
  return (
    <img
      className="flag-icon"
      src={url}
      alt={code}
      width={size}
      height={height}
      onError={() => setFailed(true)}
    />
  );
}
