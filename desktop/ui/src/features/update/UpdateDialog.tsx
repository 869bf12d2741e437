// The update offer: prompt, download with progress, hand-over to the installer, or the reason
// it failed with a way to try again.
import { type CSSProperties, type MouseEvent, useState } from 'react';
import { useBridgeListeners } from '../../lib/useBridgeListeners';
import { type UpdateInfo, type UpdateProgress, downloadUpdate, installUpdate } from './api/update';

type Phase = 'prompt' | 'downloading' | 'installing' | 'error';

export interface UpdateDialogProps {
  info: UpdateInfo;
  onClose: () => void;
}

/** Whole percent of a download, halves rounded up, at most 100. */
export function progressPercent(downloaded: number, total: number): number {
  return Math.min(100, Math.round((downloaded / total) * 100));
}

const errorText = (error: unknown) => (typeof error === 'string' ? error : String(error));

const styles = {
  overlay: { zIndex: 99999, background: 'rgba(0,0,0,0.6)' },
  box: { maxWidth: 380, padding: '28px 24px', textAlign: 'center' },
  symbol: { fontSize: 40, marginBottom: 10 },
  text: { fontSize: 13, lineHeight: 1.6, opacity: 0.8, marginBottom: 14 },
  notes: {
    marginBottom: 18,
    padding: '10px 12px',
    borderRadius: 8,
    background: 'rgba(120,120,128,0.08)',
    fontSize: 12,
    lineHeight: 1.5,
    textAlign: 'left',
    maxHeight: 110,
    overflowY: 'auto',
    color: 'var(--text-muted, #999)',
    whiteSpace: 'pre-wrap',
  },
  buttons: { display: 'flex', justifyContent: 'center', gap: 10 },
  button: {
    padding: '10px 24px',
    borderRadius: 10,
    border: 'none',
    cursor: 'pointer',
    fontSize: 14,
    fontWeight: 600,
  },
  primary: {
    background: 'linear-gradient(135deg, #3b82f6, #2563eb)',
    color: '#fff',
    boxShadow: '0 4px 20px rgba(59,130,246,0.4)',
  },
  secondary: {
    background: 'transparent',
    border: '1px solid rgba(120,120,128,0.35)',
    color: 'var(--text-muted, #999)',
  },
  spinner: {
    width: 32,
    height: 32,
    borderRadius: '50%',
    border: '3px solid rgba(59,130,246,0.2)',
    borderTopColor: '#3b82f6',
    margin: '4px auto 14px',
    animation: 'spin 0.8s linear infinite',
  },
  bar: { height: 8, borderRadius: 6, background: 'rgba(120,120,128,0.15)', overflow: 'hidden', marginBottom: 8 },
  fill: {
    height: '100%',
    background: 'linear-gradient(90deg, #3b82f6, #60a5fa)',
    borderRadius: 6,
    transition: 'width 0.2s ease',
  },
  percent: { fontSize: 12, opacity: 0.7 },
  installing: { fontSize: 13, lineHeight: 1.6, opacity: 0.8, margin: 0 },
  error: { fontSize: 12, lineHeight: 1.5, opacity: 0.8, marginBottom: 18, overflowWrap: 'anywhere' },
} satisfies Record<string, CSSProperties>;

const TITLE_STYLE: Record<Phase, CSSProperties> = {
  prompt: { fontSize: 19, marginBottom: 6 },
  downloading: { fontSize: 17, marginBottom: 10 },
  installing: { fontSize: 17, marginBottom: 10 },
  error: { fontSize: 17, marginBottom: 8 },
};

export function UpdateDialog({ info, onClose }: UpdateDialogProps) {
  const [phase, setPhase] = useState<Phase>('prompt');
  const [percent, setPercent] = useState(0);
  const [error, setError] = useState('');

  useBridgeListeners({
    'update-progress': ({ payload }) => {
      const progress = (payload ?? {}) as Partial<UpdateProgress>;
      if (progress.status === 'ready') setPhase('installing');
      else if (typeof progress.total === 'number' && progress.total > 0 && typeof progress.downloaded === 'number') {
        setPercent(progressPercent(progress.downloaded, progress.total));
      }
    },
  });

  const startUpdate = async () => {
    setPhase('downloading');
    setPercent(0);
    let path: string;
    try {
      path = await downloadUpdate(info);
    } catch (reason) {
      setError(errorText(reason));
      setPhase('error');
      return;
    }
    setPhase('installing');
    try {
      await installUpdate(path);
    } catch (reason) {
      // The installer did not start: nothing will close the application, so say why.
      setError(errorText(reason));
      setPhase('error');
    }
  };

  // Closing is possible only while nothing runs.
  const closable = phase === 'prompt' || phase === 'error';
  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget && phase === 'prompt') onClose();
  };

  let body;
  if (phase === 'prompt') {
    body = (
      <>
        <div style={styles.symbol}>🚀</div>
        <div className="modal-title" style={TITLE_STYLE.prompt}>{`New version Quillon ${info.version}`}</div>
        <div style={styles.text}>A new version is available.</div>
        {info.notes !== '' && <div style={styles.notes}>{info.notes}</div>}
        <div style={styles.buttons}>
          <button type="button" style={{ ...styles.button, ...styles.primary }} onClick={() => void startUpdate()}>
            Update Now
          </button>
          <button type="button" style={{ ...styles.button, ...styles.secondary }} onClick={onClose}>
            Later
          </button>
        </div>
      </>
    );
  } else if (phase === 'downloading') {
    body = (
      <>
        <div style={styles.spinner} />
        <div className="modal-title" style={TITLE_STYLE.downloading}>Downloading update...</div>
        <div
          style={styles.bar}
          role="progressbar"
          aria-label="Download"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
        >
          <div style={{ ...styles.fill, width: `${percent}%` }} />
        </div>
        <div style={styles.percent}>{`${percent}%`}</div>
      </>
    );
  } else if (phase === 'installing') {
    body = (
      <>
        <div style={styles.spinner} />
        <div className="modal-title" style={TITLE_STYLE.installing}>Installing...</div>
        <p style={styles.installing}>The app will close and restart with the new version.</p>
      </>
    );
  } else {
    body = (
      <>
        <div style={styles.symbol}>⚠️</div>
        <div className="modal-title" style={TITLE_STYLE.error}>Update failed</div>
        <div style={styles.error} role="alert">
          {error}
        </div>
        <div style={styles.buttons}>
          <button type="button" style={{ ...styles.button, ...styles.primary }} onClick={() => void startUpdate()}>
            Retry
          </button>
          <button type="button" style={{ ...styles.button, ...styles.secondary }} onClick={onClose}>
            Close
          </button>
        </div>
      </>
    );
  }

  return (
    <div className="modal-overlay" style={styles.overlay} onClick={onBackdrop}>
      <div className="modal" role="dialog" aria-modal="true" aria-label="Update" aria-busy={!closable} style={styles.box}>
        {body}
      </div>
    </div>
  );
}
