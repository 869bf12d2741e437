import { useEffect, useRef } from 'react';
import { type EventHandler, type UnlistenFn, listen } from './bridge';

/**
 * Registers one listener per event name when the component mounts and removes them all when it
 * unmounts, waiting for each registration's answer first, so a registration that completes
 * after unmounting is still removed. Handlers are read at delivery time (they always see the
 * component's current state), and an event that arrives after unmounting does nothing.
 */
export function useBridgeListeners(handlers: Record<string, EventHandler>): void {
  const current = useRef(handlers);
  current.current = handlers;
  // The event names are fixed for the component's lifetime.
  const names = useRef(Object.keys(handlers));

  useEffect(() => {
    let mounted = true;
    const registrations: Promise<UnlistenFn>[] = names.current.map((name) =>
      listen(name, (event) => {
        if (mounted) current.current[name]?.(event);
      }),
    );
    return () => {
      mounted = false;
      for (const registration of registrations) registration.then((off) => off()).catch(() => {});
    };
  }, []);
}
