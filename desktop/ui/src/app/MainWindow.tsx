import { useEffect } from 'react';
import { appWindow } from '../lib/shell';

/** The page's one top-level view. */
export function MainWindow() {
  useEffect(() => {
    // Start-up shows the window too; this only matters when it did not, so a refusal is ignored.
    appWindow.show().catch(() => {});
  }, []);

  return <div className="app" />;
}
