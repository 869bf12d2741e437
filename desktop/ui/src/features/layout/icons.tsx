// Line icons of the main layout. All are decorative: the buttons carry their own names.
import type { ReactNode } from 'react';

/** A decorative line icon in the current text colour. */
export function Icon({ size = 16, className, children }: { size?: number; className?: string; children: ReactNode }) {
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const GlobeIcon = () => (
  <Icon>
    <circle cx="12" cy="12" r="10" />
    <path d="M2 12h20M12 2a15.3 15.3 0 0 1 4 10 15.3 15.3 0 0 1-4 10 15.3 15.3 0 0 1-4-10 15.3 15.3 0 0 1 4-10z" />
  </Icon>
);

export const GearIcon = () => (
  <Icon>
    <circle cx="12" cy="12" r="3" />
    <path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.6 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.6a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z" />
  </Icon>
);

export const MicIcon = () => (
  <Icon>
    <path d="M12 2a3 3 0 00-3 3v7a3 3 0 006 0V5a3 3 0 00-3-3z" />
    <path d="M19 10v2a7 7 0 01-14 0v-2" />
    <line x1="12" y1="19" x2="12" y2="22" />
  </Icon>
);

export const LetterTIcon = () => (
  <Icon>
    <path d="M4 7V4h16v3M9 20h6M12 4v16" />
  </Icon>
);

export const ChevronDownIcon = () => (
  <Icon size={14}>
    <polyline points="6 9 12 15 18 9" />
  </Icon>
);

export const TickIcon = () => (
  <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="#1a73e8" strokeWidth={3} aria-hidden="true">
    <polyline points="20 6 9 17 4 12" />
  </svg>
);

export const MinimizeIcon = () => (
  <Icon size={12}>
    <line x1="5" y1="12" x2="19" y2="12" />
  </Icon>
);

export const CloseIcon = () => (
  <Icon size={12}>
    <line x1="18" y1="6" x2="6" y2="18" />
    <line x1="6" y1="6" x2="18" y2="18" />
  </Icon>
);

/** Speaker with no wave at 0, the small wave above 0 and the large one above 0.5. */
export function VolumeIcon({ volume }: { volume: number }) {
  return (
    <Icon size={14} className="volume-icon">
      <polygon points="11 5 6 9 2 9 2 15 6 15 11 19 11 5" />
      {volume > 0 && <path data-wave="small" d="M15.54 8.46a5 5 0 0 1 0 7.07" />}
      {volume > 0.5 && <path data-wave="large" d="M19.07 4.93a10 10 0 0 1 0 14.14" />}
    </Icon>
  );
}

export const MusicNoteIcon = () => (
  <Icon>
    <path d="M9 18V5l12-2v13" />
    <circle cx="6" cy="18" r="3" />
    <circle cx="18" cy="16" r="3" />
  </Icon>
);

export const SlidersIcon = () => (
  <Icon size={14}>
    <line x1="4" y1="21" x2="4" y2="14" />
    <line x1="4" y1="10" x2="4" y2="3" />
    <line x1="12" y1="21" x2="12" y2="12" />
    <line x1="12" y1="8" x2="12" y2="3" />
    <line x1="20" y1="21" x2="20" y2="16" />
    <line x1="20" y1="12" x2="20" y2="3" />
    <line x1="1" y1="14" x2="7" y2="14" />
    <line x1="9" y1="8" x2="15" y2="8" />
    <line x1="17" y1="16" x2="23" y2="16" />
  </Icon>
);
