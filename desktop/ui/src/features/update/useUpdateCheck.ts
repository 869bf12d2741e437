// MainWindow's update check: at mount and every six hours; an offer whose pubDate the user has
// not dismissed (as of this start) is offered.
import { useCallback, useEffect, useState } from 'react';
import { readStored, writeStored } from '../../lib/storage';
import { type UpdateInfo, checkForUpdate } from './api/update';

export const UPDATE_CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const DISMISSED_STAMP = 'dismissedPubDate';

export function useUpdateCheck(): { pendingUpdate: UpdateInfo | null; dismissUpdate: () => void } {
  const [pendingUpdate, setPendingUpdate] = useState<UpdateInfo | null>(null);
  // Read once: an offer dismissed during this run is offered again by the next check.
  const [dismissed] = useState(() => readStored<unknown>(DISMISSED_STAMP, ''));

  useEffect(() => {
    let ended = false;
    const runUpdateCheck = () => {
      checkForUpdate().then(
        (info) => {
          if (ended || info === null || typeof info !== 'object') return;
          if (info.pubDate !== dismissed) setPendingUpdate(info);
        },
        () => {},
      );
    };
    const timer = setInterval(runUpdateCheck, UPDATE_CHECK_INTERVAL_MS);
    runUpdateCheck();
    return () => {
      ended = true;
      clearInterval(timer);
    };
  }, [dismissed]);

  const dismissUpdate = useCallback(() => {
    setPendingUpdate((offer) => {
      if (offer) writeStored(DISMISSED_STAMP, offer.pubDate);
      return null;
    });
  }, []);

  return { pendingUpdate, dismissUpdate };
}
