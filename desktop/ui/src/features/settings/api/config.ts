import { invoke } from '../../../lib/bridge';
import type { AppConfig } from '../config';

/** The native side's current configuration (never reads the file again). */
export function loadConfig(): Promise<AppConfig | null> {
  return invoke<AppConfig | null>('load_config');
}

/** Replaces the native configuration and writes config.json. */
export function saveConfig(config: Record<string, unknown>): Promise<null> {
  return invoke<null>('save_config', { config });
}
