// The 10-band equalizer with its editable presets and switch, and the eight effects of the
// player's chain. It is mounted afresh on each opening: it loads both stored files, sends every
// value to the player, and stores changes after they rest (bands 200 ms, effects 300 ms).
// Pending saves still run after the dialog has closed, with its last values.
import {
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  useEffect,
  useRef,
  useState,
} from 'react';
import {
  eqLoadAdvancedSettings,
  eqLoadSettings,
  eqSaveAdvancedSettings,
  eqSaveSettings,
  eqSetAllGains,
  eqSetEnabled,
  setEffect,
} from './api/equalizer';
import {
  BAND_COUNT,
  type EffectCard,
  type EffectValues,
  GAIN_LIMIT_DB,
  type PresetMap,
  advancedArguments,
  builtInPresets,
  chainStartValues,
  effectCards,
  effectSetters,
  eqBandLabels,
  eqPresets,
  gainAtPointer,
  gainText,
  mergeEffectValues,
  presetGainsOf,
  tenGains,
  withPreset,
} from './eqTables';
import { eqStyles as s, signColors } from './eqStyles';

export const BAND_SAVE_DELAY_MS = 200;
export const EFFECT_SAVE_DELAY_MS = 300;

export interface EqualizerDialogProps {
  onClose: () => void;
}

interface EqState {
  presets: PresetMap;
  selected: string;
  enabled: boolean;
}

type Timer = ReturnType<typeof setTimeout>;

/** Stores and applies the equalizer; each step runs whatever became of the one before. */
async function applyAndSaveEqualizer(gains: number[], enabled: boolean, presets: PresetMap): Promise<void> {
  console.log('[EQ] Saving gains:', gains, 'enabled:', enabled);
  await eqSaveSettings(gains, enabled, presets).then(
    () => console.log('[EQ] File saved OK'),
    (error) => console.error('[EQ] File save failed:', error),
  );
  await eqSetAllGains(gains).then(
    () => console.log('[EQ] Engine gains set OK'),
    (error) => console.error('[EQ] Engine gains failed:', error),
  );
  await eqSetEnabled(enabled).then(
    () => console.log('[EQ] Engine enabled set OK'),
    (error) => console.error('[EQ] Engine enabled failed:', error),
  );
}

function isStoredEqualizer(value: unknown): value is [unknown, unknown, unknown] {
  return Array.isArray(value) && value.length >= 3;
}

export function EqualizerDialog({ onClose }: EqualizerDialogProps) {
  const [eq, setEqState] = useState<EqState>(() => ({ presets: builtInPresets(), selected: 'flat', enabled: true }));
  const [effects, setEffectsState] = useState<EffectValues>(() => ({ ...chainStartValues }));
  const [tab, setTab] = useState<'equalizer' | 'effects'>('equalizer');
  const [dragged, setDragged] = useState<number | null>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  // Current values for the timers, which may fire after the dialog has closed.
  const eqRef = useRef(eq);
  const effectsRef = useRef(effects);
  const bandTimer = useRef<Timer | null>(null);
  const effectTimer = useRef<Timer | null>(null);

  const setEq = (next: EqState) => {
    eqRef.current = next;
    setEqState(next);
  };
  const setEffects = (next: EffectValues) => {
    effectsRef.current = next;
    setEffectsState(next);
  };
  const displayedGains = () => presetGainsOf(eqRef.current.presets, eqRef.current.selected);
  const applyNow = (gains: number[], enabled: boolean) =>
    void applyAndSaveEqualizer(gains, enabled, eqRef.current.presets);
  const cancelBandSave = () => {
    if (bandTimer.current !== null) clearTimeout(bandTimer.current);
    bandTimer.current = null;
  };

  const saveEffectSettings = () =>
    eqSaveAdvancedSettings(advancedArguments(effectsRef.current)).catch((error) =>
      console.error('[EQ] Failed to save advanced settings:', error),
    );

  useEffect(() => {
    const open = async () => {
      console.log('[EQ] Loading settings...');
      let loaded: unknown;
      let loadFailed = false;
      try {
        loaded = await eqLoadSettings();
        console.log('[EQ] Load result:', loaded);
      } catch (error) {
        loadFailed = true;
        console.error('[EQ] Load failed:', error);
      }
      if (!loadFailed && isStoredEqualizer(loaded)) {
        const [gains, enabled, stored] = loaded;
        const isOn = enabled === true;
        let presets = builtInPresets();
        let apply: number[];
        const pairs = Array.isArray(stored) ? stored : [];
        if (pairs.length > 0) {
          for (const pair of pairs) {
            if (Array.isArray(pair) && typeof pair[0] === 'string') presets = withPreset(presets, pair[0], tenGains(pair[1]));
          }
          apply = presetGainsOf(presets, 'flat');
        } else {
          apply = tenGains(gains);
          presets = withPreset(presets, 'flat', apply);
        }
        setEq({ ...eqRef.current, presets, enabled: isOn });
        try {
          await eqSetEnabled(isOn);
          await eqSetAllGains(apply);
          console.log('[EQ] Engine synced from file: enabled=', isOn);
        } catch (error) {
          console.error('[EQ] Engine sync on load failed:', error);
        }
      } else if (!loadFailed) {
        console.log('[EQ] No saved file, using defaults');
        try {
          await eqSetEnabled(true);
          await eqSetAllGains(new Array<number>(BAND_COUNT).fill(0));
        } catch (error) {
          console.error('[EQ] Default engine sync failed:', error);
        }
      }

      let stored: Record<string, unknown>;
      try {
        stored = (await eqLoadAdvancedSettings()) ?? {};
      } catch (error) {
        console.warn('[EQ] Could not load advanced settings:', error);
        return;
      }
      const values = mergeEffectValues(effectsRef.current, stored);
      setEffects(values);
      for (const { key, command, argument } of effectSetters) {
        await setEffect(command, argument, values[key]).catch((error) =>
          console.warn(`[EQ] ${command} sync failed:`, error),
        );
      }
      console.log('[EQ] Advanced settings loaded and synced');
    };
    void open();
  }, []);

  const changeBand = (band: number, value: number) => {
    const gains = [...displayedGains()];
    gains[band] = value;
    setEq({ ...eqRef.current, presets: withPreset(eqRef.current.presets, eqRef.current.selected, gains) });
    cancelBandSave();
    bandTimer.current = setTimeout(() => {
      bandTimer.current = null;
      applyNow(displayedGains(), eqRef.current.enabled);
    }, BAND_SAVE_DELAY_MS);
  };

  const selectPreset = (name: string) => {
    setEq({ ...eqRef.current, selected: name });
    cancelBandSave();
    applyNow(displayedGains(), eqRef.current.enabled);
  };

  const toggleEqualizer = () => {
    const enabled = !eqRef.current.enabled;
    setEq({ ...eqRef.current, enabled });
    applyNow(displayedGains(), enabled);
  };

  const reset = () => {
    const zeros = new Array<number>(BAND_COUNT).fill(0);
    const presets = withPreset(withPreset(eqRef.current.presets, eqRef.current.selected, zeros), 'flat', [...zeros]);
    setEq({ ...eqRef.current, presets, selected: 'flat' });
    cancelBandSave();
    applyNow(zeros, eqRef.current.enabled);
  };

  const changeEffect = async (key: string, command: string, argument: string, value: number | boolean) => {
    setEffects({ ...effectsRef.current, [key]: value });
    await setEffect(command, argument, value).catch((error) => console.error(`[EQ] ${command} failed:`, error));
    if (effectTimer.current !== null) clearTimeout(effectTimer.current);
    effectTimer.current = setTimeout(() => {
      effectTimer.current = null;
      void saveEffectSettings();
    }, EFFECT_SAVE_DELAY_MS);
  };

  const save = () => {
    applyNow(displayedGains(), eqRef.current.enabled);
    void saveEffectSettings();
    onClose();
  };

  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };

  const gains = presetGainsOf(eq.presets, eq.selected);

  const bandHandlers = (band: number) => ({
    onPointerDown: (event: PointerEvent<HTMLDivElement>) => {
      event.preventDefault();
      try {
        event.currentTarget.setPointerCapture(event.pointerId);
      } catch {
        // Capture is a convenience: dragging still works while the pointer stays on the track.
      }
      const box = event.currentTarget.getBoundingClientRect();
      setDragged(band);
      changeBand(band, gainAtPointer(event.clientY, box.top, box.height));
    },
    onPointerMove: (event: PointerEvent<HTMLDivElement>) => {
      if (dragged !== band) return;
      const box = event.currentTarget.getBoundingClientRect();
      const value = gainAtPointer(event.clientY, box.top, box.height);
      if (Math.abs(value - displayedGains()[band]) >= 0.5) changeBand(band, value);
    },
    onPointerUp: (event: PointerEvent<HTMLDivElement>) => {
      try {
        event.currentTarget.releasePointerCapture(event.pointerId);
      } catch {
        // Nothing was captured.
      }
      setDragged(null);
    },
    onPointerEnter: () => setHovered(band),
    onPointerLeave: () => setHovered((current) => (current === band ? null : current)),
    onDoubleClick: () => changeBand(band, 0),
    onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => {
      const gain = displayedGains()[band];
      const step = event.shiftKey ? 0.5 : 1;
      let next: number;
      switch (event.key) {
        case 'ArrowUp':
          next = Math.min(gain + step, GAIN_LIMIT_DB);
          break;
        case 'ArrowDown':
          next = Math.max(gain - step, -GAIN_LIMIT_DB);
          break;
        case 'Home':
          next = GAIN_LIMIT_DB;
          break;
        case 'End':
          next = -GAIN_LIMIT_DB;
          break;
        case 'Enter':
        case ' ':
          next = 0;
          break;
        default:
          return;
      }
      event.preventDefault();
      changeBand(band, next);
    },
  });

  const equalizerTab = (
    <>
      <div style={s.presetBar}>
        {eqPresets.map(({ key, label }) => (
          <button
            key={key}
            type="button"
            aria-pressed={eq.selected === key}
            style={{ ...s.presetButton, ...(eq.selected === key ? s.activeButton : {}) }}
            onClick={() => selectPreset(key)}
          >
            {label}
          </button>
        ))}
      </div>
      <div style={s.bands}>
        <div style={s.scale} aria-hidden="true">
          {['+12', '+6', '0', '-6', '-12'].map((mark) => (
            <span key={mark} style={{ color: mark === '0' ? '#64748b' : '#94a3b8' }}>
              {mark}
            </span>
          ))}
        </div>
        {gains.map((gain, band) => {
          const colors = signColors(gain);
          const fill = ((gain + GAIN_LIMIT_DB) / (2 * GAIN_LIMIT_DB)) * 100;
          const moving = dragged === band ? 'none' : undefined;
          let border = '1px solid #cbd5e1';
          if (dragged === band) border = '2px solid #3b82f6';
          else if (hovered === band) border = '1px solid #94a3b8';
          return (
            <div key={eqBandLabels[band]} style={s.bandColumn}>
              <div
                role="slider"
                tabIndex={0}
                aria-label={`${eqBandLabels[band]} Hz`}
                aria-valuemin={-GAIN_LIMIT_DB}
                aria-valuemax={GAIN_LIMIT_DB}
                aria-valuenow={gain}
                style={{ ...s.track, border }}
                {...bandHandlers(band)}
              >
                <div
                  style={{
                    ...s.fill,
                    height: `${fill}%`,
                    background: gain === 0 ? '#e2e8f0' : `linear-gradient(to top, ${colors.solid}, ${colors.translucent})`,
                    transition: moving,
                  }}
                />
                <div style={{ ...s.knob, bottom: `${fill}%`, background: colors.solid, transition: moving }} />
              </div>
              <span style={{ ...s.gain, color: colors.solid }}>{gainText(gain)}</span>
              <span style={s.bandLabel}>{eqBandLabels[band]}</span>
            </div>
          );
        })}
      </div>
    </>
  );

  const effectCard = (card: EffectCard) => {
    const on = effects[card.switchKey] === true;
    return (
      <div key={card.name} style={s.card}>
        <div style={s.cardHead}>
          <div>
            <div style={s.cardName}>{card.name}</div>
            <div style={s.cardDescription}>{card.description}</div>
          </div>
          <button
            type="button"
            role="switch"
            aria-checked={on}
            aria-label={card.name}
            style={{ ...s.cardSwitch, background: on ? '#34C759' : '#cbd5e1' }}
            onClick={() => void changeEffect(card.switchKey, card.switchCommand, 'enabled', !on)}
          >
            <span style={{ ...s.cardKnob, transform: on ? 'translateX(14px)' : 'none' }} />
          </button>
        </div>
        {on && (
          <div style={s.cardBody}>
            {card.controls.map((c) => {
              const value = effects[c.key] as number;
              return (
                <div key={c.key} style={s.controlRow}>
                  <span style={s.controlLabel}>{c.label}</span>
                  <input
                    type="range"
                    aria-label={`${card.name} ${c.label}`}
                    min={c.min}
                    max={c.max}
                    step={c.step}
                    value={value}
                    style={s.controlSlider}
                    onChange={(e) => void changeEffect(c.key, c.command, c.argument, Number(e.target.value))}
                  />
                  <span style={s.controlValue}>{c.format(value)}</span>
                </div>
              );
            })}
          </div>
        )}
      </div>
    );
  };

  return (
    <div style={s.backdrop} onClick={onBackdrop}>
      <div role="dialog" aria-modal="true" aria-labelledby="eq-title" style={s.panel}>
        <div style={s.head}>
          <div>
            <div id="eq-title" style={s.title}>
              Equalizer
            </div>
            <div style={s.subtitle}>10-Band Parametric EQ</div>
          </div>
          <button type="button" aria-label="Close" style={s.closeButton} onClick={onClose}>
            <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="#64748b" strokeWidth={2.5} aria-hidden="true">
              <path d="M18 6L6 18M6 6l12 12" />
            </svg>
          </button>
        </div>
        <div style={s.controls}>
          <button
            type="button"
            role="switch"
            aria-checked={eq.enabled}
            aria-label="Equalizer switch"
            style={{ ...s.mainSwitch, background: eq.enabled ? '#34C759' : '#cbd5e1' }}
            onClick={toggleEqualizer}
          >
            <span style={{ ...s.mainSwitchText, ...(eq.enabled ? s.mainSwitchTextOn : s.mainSwitchTextOff) }}>
              {eq.enabled ? 'ON' : 'OFF'}
            </span>
            <span style={{ ...s.mainKnob, left: eq.enabled ? 34 : 2 }} />
          </button>
          <div role="tablist" style={s.tabs}>
            {(
              [
                ['equalizer', 'Equalizer'],
                ['effects', 'Audio Effects'],
              ] as const
            ).map(([key, label]) => (
              <button
                key={key}
                type="button"
                role="tab"
                aria-selected={tab === key}
                style={{ ...s.tab, ...(tab === key ? s.activeButton : {}) }}
                onClick={() => setTab(key)}
              >
                {label}
              </button>
            ))}
          </div>
        </div>
        <div style={s.tabArea}>{tab === 'equalizer' ? equalizerTab : <div style={s.cards}>{effectCards.map(effectCard)}</div>}</div>
        <div style={s.foot}>
          <button type="button" style={s.resetButton} onClick={reset}>
            <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
              <path d="M3 12a9 9 0 1 0 3-6.7L3 8" />
              <path d="M3 3v5h5" />
            </svg>
            Reset
          </button>
          <button type="button" style={s.saveButton} onClick={save}>
            <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
              <path d="M19 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h11l5 5v11a2 2 0 0 1-2 2z" />
              <polyline points="17 21 17 13 7 13 7 21" />
            </svg>
            Save
          </button>
        </div>
      </div>
    </div>
  );
}
