// The user's settings as the native side stores them (config.json), with the page's built-in
// defaults, which equal the native defaults field by field.

export type AppMode = 'translate' | 'agent';
export type InputMode = 'Application' | 'Microphone';

export interface AppConfig {
  theme: string;
  /** 0..1 */
  volume: number;
  speed: number;
  stretch_enabled: boolean;
  stretch_semitones: number;
  stretch_formant: number;
  stretch_tonality: number;
  target_lang: string;
  voice: string;
  /** CSS pixels */
  font_size: number;
  /** "#" and six hex digits, or empty for the style sheet's own colour */
  font_color: string;
  app_mode: AppMode;
  input_mode: InputMode;
  selected_mic: string;
  selected_app_pid: number | null;
  /** 0 = never */
  auto_stop_minutes: number;
}

export const defaultConfig: Readonly<AppConfig> = Object.freeze({
  theme: 'classic',
  volume: 1,
  speed: 0.51,
  stretch_enabled: true,
  stretch_semitones: -12,
  stretch_formant: -1,
  stretch_tonality: 0.5,
  target_lang: 'vi',
  voice: 'Puck',
  font_size: 24,
  font_color: '#000000',
  app_mode: 'translate',
  input_mode: 'Application',
  selected_mic: 'default',
  selected_app_pid: null,
  auto_stop_minutes: 0,
});

export const configKeys = Object.keys(defaultConfig) as (keyof AppConfig)[];

/** The input mode that goes with an app mode. */
export function inputModeFor(mode: AppMode): InputMode {
  return mode === 'agent' ? 'Microphone' : 'Application';
}
