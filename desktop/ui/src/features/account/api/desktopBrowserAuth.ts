import { invoke } from '../../../lib/bridge';

/**
 * Browser sign-in: the native side opens the account site's sign-in page in the default browser
 * and polls until the user finished. Answers the account key; rejects with the failure's text.
 */
export const desktopBrowserAuth = () => invoke<unknown>('desktop_browser_auth');
