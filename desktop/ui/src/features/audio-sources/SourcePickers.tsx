// The input-mode selector and the two source pickers. Names of applications and devices are
// outside text and are only ever rendered as text.
import type { InputMode } from '../settings/config';
import type { AppAudioSession, MicDevice } from './api/sources';
import { micLabel } from './micLabel';

const ICON_PROPS = {
  width: 18,
  height: 18,
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.8,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
} as const;

function ApplicationIcon() {
  return (
    <svg {...ICON_PROPS} aria-hidden="true">
      <circle cx="12" cy="12" r="3" />
      <path d="M12 1v2M12 21v2M4.22 4.22l1.42 1.42M18.36 18.36l1.42 1.42M1 12h2M21 12h2M4.22 19.78l1.42-1.42M18.36 5.64l1.42-1.42" />
    </svg>
  );
}

function MicrophoneIcon() {
  return (
    <svg {...ICON_PROPS} aria-hidden="true">
      <path d="M12 2a3 3 0 00-3 3v7a3 3 0 006 0V5a3 3 0 00-3-3z" />
      <path d="M19 10v2a7 7 0 01-14 0v-2" />
      <line x1="12" y1="19" x2="12" y2="22" />
      <line x1="8" y1="22" x2="16" y2="22" />
    </svg>
  );
}

const MODES: { mode: InputMode; label: string; Icon: () => JSX.Element }[] = [
  { mode: 'Application', label: 'from Application', Icon: ApplicationIcon },
  { mode: 'Microphone', label: 'from Microphone', Icon: MicrophoneIcon },
];

export interface InputModeSelectorProps {
  inputMode: InputMode;
  onChange: (mode: InputMode) => void;
}

export function InputModeSelector({ inputMode, onChange }: InputModeSelectorProps) {
  return (
    <div className="input-mode">
      {MODES.map(({ mode, label, Icon }) => (
        <label key={mode} className={mode === inputMode ? 'mode-option selected' : 'mode-option'}>
          <input
            type="radio"
            name="inputMode"
            value={mode}
            checked={mode === inputMode}
            onChange={() => onChange(mode)}
          />
          <span className="mode-icon">
            <Icon />
          </span>
          <span className="mode-label">{label}</span>
        </label>
      ))}
    </div>
  );
}

export interface AppPickerProps {
  apps: AppAudioSession[];
  loading: boolean;
  selectedPid: number | null;
  onSelect: (pid: number | null) => void;
}

export function AppPicker({ apps, loading, selectedPid, onSelect }: AppPickerProps) {
  const placeholder = loading
    ? 'Loading...'
    : apps.length === 0
      ? 'No running apps detected'
      : 'Select an application...';
  return (
    <div className="mic-selector">
      <select
        className="lang-select"
        aria-label="Application"
        value={selectedPid === null ? '' : String(selectedPid)}
        onChange={(e) => onSelect(e.target.value === '' ? null : Number(e.target.value))}
      >
        <option value="" disabled>
          {placeholder}
        </option>
        {apps.map((app) => (
          <option key={app.pid} value={String(app.pid)}>
            {`${app.icon} ${app.name}`}
          </option>
        ))}
      </select>
    </div>
  );
}

export interface MicPickerProps {
  mics: MicDevice[];
  selectedMic: string;
  onSelect: (id: string) => void;
  /** The agent panel's full-width variant. */
  wide?: boolean;
}

export function MicPicker({ mics, selectedMic, onSelect, wide = false }: MicPickerProps) {
  const select = (
    <select
      className={wide ? 'lang-select lang-select--wide' : 'lang-select'}
      aria-label="Microphone"
      value={selectedMic}
      onChange={(e) => onSelect(e.target.value)}
    >
      {mics.map((mic) => (
        <option key={mic.id} value={mic.id}>
          {micLabel(mic.name)}
        </option>
      ))}
    </select>
  );
  return wide ? select : <div className="mic-selector">{select}</div>;
}
