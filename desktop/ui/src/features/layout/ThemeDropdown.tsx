import type { Ref } from 'react';

export const THEMES = ['luxury', 'midnight', 'ocean', 'forest', 'classic'] as const;

export interface ThemeDropdownProps {
  theme: string;
  onThemeChange: (theme: string) => void;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  containerRef?: Ref<HTMLDivElement>;
}

const swatchClass = (theme: string) => `theme-btn__swatch theme-btn__swatch--${theme}`;
const displayName = (theme: string) => theme.charAt(0).toUpperCase() + theme.slice(1);

export function ThemeDropdown({ theme, onThemeChange, open, onOpenChange, containerRef }: ThemeDropdownProps) {
  return (
    <div className="theme-dropdown" ref={containerRef}>
      <button
        type="button"
        className="theme-dropdown-trigger"
        title="Theme"
        aria-label="Theme"
        aria-expanded={open}
        onClick={() => onOpenChange(!open)}
      >
        <span className={swatchClass(theme)} />
      </button>
      {open && (
        <div className="theme-dropdown-menu" role="menu">
          {THEMES.map((name) => (
            <button
              key={name}
              type="button"
              role="menuitemradio"
              aria-checked={name === theme}
              className={name === theme ? 'theme-dropdown-item selected' : 'theme-dropdown-item'}
              onClick={() => {
                onThemeChange(name);
                onOpenChange(false);
              }}
            >
              <span className={swatchClass(name)} />
              <span>{displayName(name)}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
