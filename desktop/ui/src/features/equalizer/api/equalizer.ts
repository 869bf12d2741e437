// The equalizer and effects commands: stored settings and the player's chain.
import { invoke } from '../../../lib/bridge';

/** [gains, enabled, presets] as stored, or null without a stored file. */
export type StoredEqualizer = [number[], boolean, [string, number[]][]] | null;

export const eqLoadSettings = () => invoke<StoredEqualizer>('eq_load_settings');
export const eqSaveSettings = (gains: number[], enabled: boolean, presetCustom: [string, number[]][]) =>
  invoke<null>('eq_save_settings', { gains, enabled, presetCustom });
export const eqSetAllGains = (gains: number[]) => invoke<null>('eq_set_all_gains', { gains });
export const eqSetEnabled = (enabled: boolean) => invoke<null>('eq_set_enabled', { enabled });
/** The 22 stored effect values under their snake_case keys; defaults without a stored file. */
export const eqLoadAdvancedSettings = () => invoke<Record<string, unknown>>('eq_load_advanced_settings');
export const eqSaveAdvancedSettings = (values: Record<string, number | boolean>) =>
  invoke<null>('eq_save_advanced_settings', values);
/** One effect setter of the player's chain, e.g. ("denoiser_set_threshold", "thresholdDb", -50). */
export const setEffect = (command: string, argument: string, value: number | boolean) =>
  invoke<null>(command, { [argument]: value });
