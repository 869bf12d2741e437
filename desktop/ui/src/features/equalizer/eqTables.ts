// The equalizer's bands and built-in presets, and the eight effects of the player's chain with
// their controls, in the order their values are stored and sent.

export const eqBandLabels = ['31', '62', '125', '250', '500', '1K', '2K', '4K', '8K', '16K'] as const;
/** Centre frequencies in Hz; the player's equalizer uses the same ten. Never sent. */
export const eqBandFrequencies = [31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000] as const;

export const BAND_COUNT = eqBandLabels.length;
export const GAIN_LIMIT_DB = 12;

export const eqPresets: readonly { key: string; label: string; gains: readonly number[] }[] = [
  { key: 'flat', label: 'Flat', gains: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
  { key: 'bass', label: 'Bass', gains: [6, 5, 3, 0, 0, 0, 0, 0, 0, 0] },
  { key: 'treble', label: 'Treble', gains: [0, 0, 0, 0, 0, 0, 2, 4, 5, 6] },
  { key: 'vocal', label: 'Vocal', gains: [-2, -1, 0, 3, 4, 3, 2, 0, -1, -2] },
  { key: 'speech', label: 'Speech', gains: [-3, -2, 0, 2, 3, 2, 1, 0, 0, 0] },
];

/** Preset curves by name, in order (names from a stored file follow the built-in five). */
export type PresetMap = [string, number[]][];

export const builtInPresets = (): PresetMap => eqPresets.map(({ key, gains }) => [key, [...gains]]);

/** A curve of exactly ten gains: a stored curve of another length is cut or padded with 0 dB. */
export function tenGains(values: unknown): number[] {
  const list = Array.isArray(values) ? values : [];
  return Array.from({ length: BAND_COUNT }, (_, i) => (typeof list[i] === 'number' ? list[i] : 0));
}

export function presetGainsOf(map: PresetMap, name: string): number[] {
  return map.find(([key]) => key === name)?.[1] ?? new Array<number>(BAND_COUNT).fill(0);
}

export function withPreset(map: PresetMap, name: string, gains: number[]): PresetMap {
  const found = map.some(([key]) => key === name);
  return found ? map.map(([key, curve]) => [key, key === name ? gains : curve]) : [...map, [name, gains]];
}

const integer = (unit: string) => (v: number) => `${Math.round(v)}${unit}`;
const decimals = (places: number, unit = '') => (v: number) => `${v.toFixed(places)}${unit}`;

export interface EffectControl {
  label: string;
  key: string;
  min: number;
  max: number;
  step: number;
  format: (value: number) => string;
  command: string;
  argument: string;
}

export interface EffectCard {
  name: string;
  description: string;
  switchKey: string;
  switchCommand: string;
  controls: EffectControl[];
}

const control = (
  label: string,
  key: string,
  [min, max, step]: [number, number, number],
  format: (value: number) => string,
  command: string,
  argument: string,
): EffectControl => ({ label, key, min, max, step, format, command, argument });

export const effectCards: readonly EffectCard[] = [
  {
    name: 'Denoiser',
    description: 'Reduces background noise',
    switchKey: 'denoiser_enabled',
    switchCommand: 'denoiser_set_enabled',
    controls: [control('Threshold', 'denoiser_threshold', [-80, 0, 0.5], integer(' dB'), 'denoiser_set_threshold', 'thresholdDb')],
  },
  {
    name: 'Spectral Enhancer',
    description: 'Adds air and presence',
    switchKey: 'spectral_enabled',
    switchCommand: 'spectral_enhancer_set_enabled',
    controls: [
      control('Amount', 'spectral_amount', [0, 1, 0.01], decimals(2), 'spectral_enhancer_set_amount', 'amount'),
      control('Frequency', 'spectral_freq', [2000, 16000, 100], integer(' Hz'), 'spectral_enhancer_set_frequency', 'freq'),
    ],
  },
  {
    name: 'Breath Controller',
    description: 'Reduces breath sounds',
    switchKey: 'breath_enabled',
    switchCommand: 'breath_controller_set_enabled',
    controls: [control('Amount', 'breath_amount', [0, 1, 0.01], decimals(2), 'breath_controller_set_amount', 'amount')],
  },
  {
    name: 'Noise Gate',
    description: 'Removes background noise',
    switchKey: 'noise_gate_enabled',
    switchCommand: 'noise_gate_set_enabled',
    controls: [
      control('Threshold', 'noise_gate_threshold', [-80, 0, 0.5], integer(' dB'), 'noise_gate_set_threshold', 'thresholdDb'),
      control('Release', 'noise_gate_release', [10, 500, 1], integer(' ms'), 'noise_gate_set_release', 'releaseMs'),
    ],
  },
  {
    name: 'Compressor',
    description: 'Thickens and stabilizes voice',
    switchKey: 'compressor_enabled',
    switchCommand: 'compressor_set_enabled',
    controls: [
      control('Threshold', 'compressor_threshold', [-60, 0, 1], integer(' dB'), 'compressor_set_threshold', 'thresholdDb'),
      control('Ratio', 'compressor_ratio', [1, 20, 0.1], decimals(1, ':1'), 'compressor_set_ratio', 'ratio'),
      control('Attack', 'compressor_attack', [0.1, 100, 0.1], decimals(1, ' ms'), 'compressor_set_attack', 'attackMs'),
      control('Release', 'compressor_release', [10, 500, 1], integer(' ms'), 'compressor_set_release', 'releaseMs'),
    ],
  },
  {
    name: 'Harmonic Exciter',
    description: 'Adds warmth and thickness',
    switchKey: 'exciter_enabled',
    switchCommand: 'exciter_set_enabled',
    controls: [control('Amount', 'exciter_amount', [0, 1, 0.01], decimals(2), 'exciter_set_amount', 'amount')],
  },
  {
    name: 'Limiter',
    description: 'Prevents clipping',
    switchKey: 'limiter_enabled',
    switchCommand: 'limiter_set_enabled',
    controls: [
      control('Threshold', 'limiter_threshold', [-6, 0, 0.1], decimals(1, ' dB'), 'limiter_set_threshold', 'thresholdDb'),
      control('Release', 'limiter_release', [1, 100, 1], integer(' ms'), 'limiter_set_release', 'releaseMs'),
    ],
  },
  {
    name: 'Loudness Norm.',
    description: 'EBU R128 normalization',
    switchKey: 'loudness_enabled',
    switchCommand: 'loudness_set_enabled',
    controls: [control('Target LUFS', 'loudness_target', [-30, -6, 0.5], integer(' LUFS'), 'loudness_set_target', 'lufs')],
  },
];

export type EffectValues = Record<string, number | boolean>;

/** The player's chain's own start values, shown until the stored values arrive. */
export const chainStartValues: Readonly<EffectValues> = Object.freeze({
  denoiser_enabled: false,
  denoiser_threshold: -50,
  spectral_enabled: true,
  spectral_amount: 0.12,
  spectral_freq: 10000,
  breath_enabled: false,
  breath_amount: 0.5,
  noise_gate_enabled: false,
  noise_gate_threshold: -40,
  noise_gate_release: 50,
  compressor_enabled: false,
  compressor_threshold: -20,
  compressor_ratio: 2,
  compressor_attack: 10,
  compressor_release: 80,
  exciter_enabled: false,
  exciter_amount: 0.3,
  limiter_enabled: true,
  limiter_threshold: -1,
  limiter_release: 10,
  loudness_enabled: false,
  loudness_target: -16,
});

/** Every stored effect value with its setter, in the stored (and sent) order. */
export const effectSetters: readonly { key: string; command: string; argument: string }[] = effectCards.flatMap((card) => [
  { key: card.switchKey, command: card.switchCommand, argument: 'enabled' },
  ...card.controls.map(({ key, command, argument }) => ({ key, command, argument })),
]);

const camelCase = (key: string) => key.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());

/** The arguments of `eq_save_advanced_settings`: the 22 values under their camelCase names. */
export function advancedArguments(values: EffectValues): Record<string, number | boolean> {
  return Object.fromEntries(effectSetters.map(({ key }) => [camelCase(key), values[key]]));
}

/** The stored values read over the current ones; a missing or mistyped value keeps its current one. */
export function mergeEffectValues(current: EffectValues, stored: Record<string, unknown>): EffectValues {
  const next = { ...current };
  for (const { key } of effectSetters) {
    const value = stored[key];
    if (typeof value === typeof current[key]) next[key] = value as number | boolean;
  }
  return next;
}

/** The gain at a pointer position on a band track: ±12 dB over its height, on a 0.5 dB grid. */
export function gainAtPointer(pointerY: number, trackTop: number, trackHeight: number): number {
  const raw = (1 - (pointerY - trackTop) / trackHeight) * 24 - 12;
  const limited = Math.min(Math.max(raw, -GAIN_LIMIT_DB), GAIN_LIMIT_DB);
  return Math.round(limited * 2) / 2 + 0;
}

/** A gain as shown under its band: "+" before positive values, one decimal. */
export function gainText(gain: number): string {
  return `${gain > 0 ? '+' : ''}${(gain + 0).toFixed(1)}`;
}
