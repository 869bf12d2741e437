// Small values the page keeps in the browser's local storage, each under "lexaro." + name as
// JSON text. Storage problems never reach the caller: a read falls back to the default and a
// failed write changes nothing.

const PREFIX = 'lexaro.';

function storage(): Storage | null {
  if (typeof window === 'undefined') return null;
  try {
    return window.localStorage ?? null;
  } catch {
    // Access itself can be denied.
    return null;
  }
}

/** The stored value of `name`, or `fallback` when absent, unreadable or not JSON. */
export function readStored<T>(name: string, fallback: T): T {
  const store = storage();
  if (!store) return fallback;
  try {
    const text = store.getItem(PREFIX + name);
    if (text === null) return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

/** Stores `value` as JSON text under `name`; errors (full, denied) are ignored. */
export function writeStored(name: string, value: unknown): void {
  const store = storage();
  if (!store) return;
  try {
    const text = JSON.stringify(value);
    // JSON.stringify(undefined) gives undefined; storing the text "undefined" would read back as
    // not-JSON, so nothing is written at all.
    if (text === undefined) return;
    store.setItem(PREFIX + name, text);
  } catch {
    // Quota exceeded or storage denied: the value simply is not kept.
  }
}
