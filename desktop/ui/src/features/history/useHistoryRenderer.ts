import { useCallback, useEffect, useRef, useState } from 'react';
import type { AppMode } from '../settings/config';
import { HistoryRenderer } from './historyRenderer';

/**
 * The renderer of MainWindow's history list, set up once. `listRef` goes on the list element;
 * a new element (the layout is rendered anew after a key is entered) starts an empty history.
 */
export function useHistoryRenderer(appMode: AppMode): {
  renderer: HistoryRenderer;
  listRef: (el: HTMLElement | null) => void;
} {
  const mode = useRef(appMode);
  mode.current = appMode;
  const [renderer] = useState(() => new HistoryRenderer(() => mode.current === 'agent'));
  const element = useRef<HTMLElement | null>(null);
  const listRef = useCallback(
    (el: HTMLElement | null) => {
      element.current = el;
      renderer.attach(el);
    },
    [renderer],
  );
  // Attached again on a remount that keeps the element (development's double mount).
  useEffect(() => {
    renderer.attach(element.current);
    return () => renderer.dispose();
  }, [renderer]);
  return { renderer, listRef };
}
