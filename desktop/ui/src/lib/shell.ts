// The shell's own operations that the page is allowed to use: its window, two dialogs and the
// default browser. The native side refuses every other operation with an error text.
import type { MouseEvent as ReactMouseEvent } from 'react';
import { type UnlistenFn, listen, shellOp } from './bridge';

/** Event the shell sends when the system asks window "main" to close. */
export const CLOSE_REQUESTED_EVENT = 'window-close-requested';

// Close handlers registered now: the shell holds the system's close while there is one.
let closeHandlers = 0;

/** Window "main", the page's own window. Each call resolves when the shell has acted. */
export const appWindow = {
  minimize: () => shellOp<null>('window.minimize'),
  close: () => shellOp<null>('window.close'),
  show: () => shellOp<null>('window.show'),
  destroy: () => shellOp<null>('window.destroy'),
  startDragging: () => shellOp<null>('window.startDragging'),
  toggleMaximize: () => shellOp<null>('window.toggleMaximize'),
  /**
   * Runs `handler` when the system asks the window to close, waits for it (a failure included)
   * and then destroys the window: this page never keeps the window open. The shell holds the
   * system's close for the page from the first registration until the last one is removed;
   * without that hold the window would go at once and the handler never run. Answers with the
   * function that removes the handler.
   */
  onCloseRequested: async (handler: () => unknown): Promise<UnlistenFn> => {
    const off = await listen(CLOSE_REQUESTED_EVENT, async () => {
      try {
        await handler();
      } catch (error) {
        console.error('Failed to run the close handler:', error);
      }
      await appWindow.destroy().catch(() => {});
    });
    closeHandlers += 1;
    if (closeHandlers === 1) {
      await holdClose(true).catch((error) => console.error('Failed to hold the window close:', error));
    }
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      off();
      closeHandlers -= 1;
      if (closeHandlers === 0) holdClose(false).catch(() => {});
    };
  },
};

function holdClose(enabled: boolean): Promise<null> {
  return shellOp<null>('window.interceptClose', { enabled });
}

export type DialogKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
}

export interface AskOptions extends MessageOptions {
  cancelLabel?: string;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: FileFilter[];
}

/** A message box with one button. */
export function message(text: string, options: MessageOptions = {}): Promise<null> {
  return shellOp<null>('dialog.message', { message: text, ...options });
}

/** A yes/no question; true only when the user chose the OK label. */
export async function ask(text: string, options: AskOptions = {}): Promise<boolean> {
  const answer = await shellOp<unknown>('dialog.ask', { message: text, ...options });
  return answer === true;
}

/** The save-file dialog: the chosen path, or null when the user cancelled. */
export async function save(options: SaveDialogOptions = {}): Promise<string | null> {
  const answer = await shellOp<unknown>('dialog.save', { ...options });
  return typeof answer === 'string' ? answer : null;
}

/** Opens an address in the default browser (the shell accepts http, https, mailto and tel). */
export function openUrl(url: string): Promise<null> {
  return shellOp<null>('shell.open', { url });
}

/**
 * Mouse-down handler of a window drag region. Only a left press on the element itself counts
 * (not on its children); a double press toggles maximize, a single one starts a window move.
 */
export function handleDragRegionMouseDown(event: ReactMouseEvent<HTMLElement>): void {
  if (event.button !== 0 || event.target !== event.currentTarget) return;
  const request = event.detail === 2 ? appWindow.toggleMaximize() : appWindow.startDragging();
  request.catch(() => {});
}
