// The form of the account server's keys: a fixed 8-character prefix (two lower-case words, each
// followed by an underscore), then 43 or 44 characters of the URL-safe Base64 alphabet.

export const API_KEY_PREFIX = 'qn_live_';

const API_KEY_FORM = new RegExp(`^${API_KEY_PREFIX}[A-Za-z0-9_-]{43,44}$`);

/** True when the whole text has the key form; no trimming is done. */
export function isApiKeyFormatValid(key: string): boolean {
  return API_KEY_FORM.test(key);
}
