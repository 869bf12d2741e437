// Outside addresses the page knows. The native page policy must name the same hosts
// (img-src for the flag pictures; the account site is opened in the default browser only).

/** Public flag-image service: serves 16×12 PNG flags under "/16x12/<country>.png". */
export const FLAG_IMAGE_HOST = 'flagcdn.com';

/** The account web site: its home page (footer link) and key page (Options dialog). */
export const ACCOUNT_SITE_DOMAIN = 'quillon.app';
export const ACCOUNT_SITE_URL = `https://${ACCOUNT_SITE_DOMAIN}/`;
export const ACCOUNT_API_KEYS_URL = `https://${ACCOUNT_SITE_DOMAIN}/dashboard/api-keys/`;

/**
 * The session server, as scheme and host only (no path, no trailing slash). The page only hands
 * it to `start_translation`; the native side derives its HTTPS connect address from it.
 */
export const SESSION_SERVER_URL = 'wss://session.quillon.app';
