// Named secrets kept by the native secure-setting store (the system's credential store).
// The page keeps no copy of them in local storage.
import { invoke } from './bridge';

export const StorageKey = {
  ApiKey: 'apiKey',
} as const;

export type StorageKeyName = (typeof StorageKey)[keyof typeof StorageKey];

/** The stored text, or null when there is none, it is empty or the read fails. */
export async function loadSecureSetting(name: string): Promise<string | null> {
  try {
    const value = await invoke<unknown>('get_secure_setting', { key: name });
    return typeof value === 'string' && value !== '' ? value : null;
  } catch {
    // "Credential not found: ..." and every other failure mean: nothing usable is stored.
    return null;
  }
}

/** Stores `value` under `name`; completes when the native side answered; a failure is dropped. */
export async function saveSecureSetting(name: string, value: string): Promise<void> {
  try {
    await invoke('set_secure_setting', { key: name, value });
  } catch {
    // The page keeps the value for this run; the store keeps what it had.
  }
}
