// The three values of the player's voice stretch, each sent to the player as it moves. The
// values belong to MainWindow's settings; the settings cycle stores them.
import type { MouseEvent } from 'react';
import {
  setStretchEnabled,
  setStretchFormant,
  setStretchSemitones,
  setStretchTonality,
} from '../settings/api/player';

export interface VoiceToneDialogProps {
  stretchSemitones: number;
  setStretchSemitones: (value: number) => void;
  stretchFormant: number;
  setStretchFormant: (value: number) => void;
  stretchTonality: number;
  setStretchTonality: (value: number) => void;
  onClose: () => void;
}

/** Semitones as shown: "+" before positive values, shortest number form, "st". */
export function semitoneText(value: number): string {
  return `${value > 0 ? '+' : ''}${String(value)}st`;
}

/** Tonality 0..1 as a whole percentage. */
export function tonalityText(value: number): string {
  return `${Math.round(value * 100)}%`;
}

const ignore = () => {};

interface Row {
  label: string;
  kind: 'semitones' | 'formant' | 'tonality';
  min: number;
  max: number;
  step: number;
  value: number;
  text: string;
  set: (value: number) => void;
  send: (value: number) => Promise<unknown>;
}

export function VoiceToneDialog(props: VoiceToneDialogProps) {
  const rows: Row[] = [
    {
      label: 'Tone',
      kind: 'semitones',
      min: -16,
      max: 4,
      step: 0.5,
      value: props.stretchSemitones,
      text: semitoneText(props.stretchSemitones),
      set: props.setStretchSemitones,
      send: setStretchSemitones,
    },
    {
      label: 'Formant',
      kind: 'formant',
      min: -6,
      max: 6,
      step: 0.5,
      value: props.stretchFormant,
      text: semitoneText(props.stretchFormant),
      set: props.setStretchFormant,
      send: setStretchFormant,
    },
    {
      label: 'Tonality',
      kind: 'tonality',
      min: 0,
      max: 1,
      step: 0.05,
      value: props.stretchTonality,
      text: tonalityText(props.stretchTonality),
      set: props.setStretchTonality,
      send: setStretchTonality,
    },
  ];

  // Each movement turns the stretch on first, then sends the row's value; failures leave the
  // shown value in force until the next change.
  const change = async (row: Row, value: number) => {
    row.set(value);
    await setStretchEnabled(true).catch(ignore);
    await row.send(value).catch(ignore);
  };

  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) props.onClose();
  };

  return (
    <div className="modal-overlay" onClick={onBackdrop}>
      <div className="modal" role="dialog" aria-modal="true" aria-label="Voice & Tone" style={{ maxWidth: 340 }}>
        <div className="modal-title" style={{ marginBottom: 12 }}>
          Voice &amp; Tone
          <button
            type="button"
            aria-label="Close"
            onClick={props.onClose}
            style={{
              float: 'right',
              background: 'none',
              border: 'none',
              color: 'var(--text-muted)',
              fontSize: 16,
              padding: 0,
              lineHeight: 1,
              cursor: 'pointer',
            }}
          >
            ✕
          </button>
        </div>
        <label className="stretch-toggle" style={{ marginBottom: 8, pointerEvents: 'none' }}>
          <input type="checkbox" checked disabled readOnly />
          Voice
        </label>
        {rows.map((row) => (
          <div key={row.kind} className="stretch-row">
            <span className={`stretch-label ${row.kind}`}>{row.label}</span>
            <input
              type="range"
              className={`stretch-slider ${row.kind}`}
              aria-label={row.label}
              min={row.min}
              max={row.max}
              step={row.step}
              value={row.value}
              onChange={(e) => void change(row, Number(e.target.value))}
            />
            <span className={`stretch-value ${row.kind}`}>{row.text}</span>
          </div>
        ))}
        <div style={{ textAlign: 'right', marginTop: 14 }}>
          <button type="button" className="modal-close" onClick={props.onClose} style={{ width: 'auto', padding: '6px 22px' }}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}
