// The modal for the account key and the auto-stop time. Its look comes from the style sheet
// through the class names below.
import type { MouseEvent } from 'react';
import { ACCOUNT_API_KEYS_URL, ACCOUNT_SITE_DOMAIN } from '../../config/endpoints';
import { openUrl } from '../../lib/shell';

export const AUTO_STOP_CHOICES: readonly { minutes: number; label: string }[] = [
  { minutes: 0, label: 'never' },
  { minutes: 1, label: '1 min' },
  { minutes: 5, label: '5 min' },
  { minutes: 10, label: '10 min' },
  { minutes: 15, label: '15 min' },
  { minutes: 30, label: '30 min' },
  { minutes: 60, label: '1 hour' },
  { minutes: 120, label: '2 hours' },
];

export interface OptionsDialogProps {
  apiKey: string;
  onApiKeyChange: (key: string) => void;
  autoStopMinutes: number;
  onAutoStopChange: (minutes: number) => void;
  signingIn: boolean;
  signInError: string;
  signInSucceeded: boolean;
  onBrowserSignIn: () => void;
  /** Closes without storing the key. */
  onClose: () => void;
  /** Stores the key and closes. */
  onSave: () => void;
}

export function OptionsDialog(props: OptionsDialogProps) {
  const { apiKey, signingIn, signInError, signInSucceeded } = props;

  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) props.onSave();
  };

  const openKeyPage = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openUrl(ACCOUNT_API_KEYS_URL).catch(() => {});
  };

  let signIn;
  if (signInSucceeded) {
    signIn = (
      <div className="signin-panel signin-success" role="status">
        <div className="signin-success-icon">✅</div>
        <div className="signin-success-text">Signed in successfully!</div>
      </div>
    );
  } else if (signingIn) {
    signIn = (
      <div className="signin-panel signin-waiting" role="status">
        <div className="signin-spinner" />
        <div className="signin-waiting-text">A browser window has opened...</div>
        <div className="signin-waiting-hint">Sign in or create an account to continue</div>
      </div>
    );
  } else {
    signIn = (
      <button type="button" className="signin-btn" onClick={props.onBrowserSignIn}>
        {apiKey !== '' ? '✅ Signed in' : 'Sign in with browser'}
      </button>
    );
  }

  return (
    <div className="modal-overlay" onClick={onBackdrop}>
      <div className="modal options-modal" role="dialog" aria-modal="true" aria-labelledby="options-title">
        <div className="modal-title options-title">
          <div id="options-title">Options</div>
          <div className="options-subtitle">API key &amp; auto-stop</div>
        </div>
        <div className="options-body">
          {signIn}
          {signInError !== '' && !signingIn && !signInSucceeded && (
            <div className="signin-error" role="alert">
              {signInError}
            </div>
          )}
          <label className="options-label" htmlFor="options-api-key">
            API key
          </label>
          <input
            id="options-api-key"
            className="lang-selector__input"
            type="password"
            placeholder="Enter your API key"
            autoComplete="off"
            value={apiKey}
            onChange={(e) => props.onApiKeyChange(e.target.value)}
          />
          <div className="options-help">
            Get your API key at{' '}
            <a className="options-link" href={ACCOUNT_API_KEYS_URL} onClick={openKeyPage}>
              {`${ACCOUNT_SITE_DOMAIN}/dashboard/api-keys`}
            </a>
          </div>
        </div>
        <div className="options-autostop">
          <label className="options-label" htmlFor="options-auto-stop">
            Auto stop after
          </label>
          <select
            id="options-auto-stop"
            className="lang-selector__select"
            value={String(props.autoStopMinutes)}
            onChange={(e) => props.onAutoStopChange(Number.parseInt(e.target.value, 10))}
          >
            {AUTO_STOP_CHOICES.map(({ minutes, label }) => (
              <option key={minutes} value={String(minutes)}>
                {label}
              </option>
            ))}
          </select>
        </div>
        <div className="options-footer">
          <button type="button" className="footer-btn" onClick={props.onClose}>
            Close
          </button>
          <button type="button" className="footer-btn options-save-btn" onClick={props.onSave}>
            Save
          </button>
        </div>
      </div>
    </div>
  );
}
