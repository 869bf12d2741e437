import type { ReactNode } from 'react';
import { ACCOUNT_SITE_DOMAIN, ACCOUNT_SITE_URL } from '../../config/endpoints';

/** The footer row: the history's file actions, then the link to the account web site. */
export function AppFooter({ actions }: { actions?: ReactNode }) {
  return (
    <footer className="app-footer">
      <div className="footer-actions">{actions}</div>
      {/* A new browsing context: the shell hands it to the default browser. */}
      <a className="footer-link" href={ACCOUNT_SITE_URL} target="_blank" rel="noopener noreferrer">
        {ACCOUNT_SITE_DOMAIN}
      </a>
    </footer>
  );
}
