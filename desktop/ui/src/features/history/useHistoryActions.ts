// Save, Save As, Clear and Undo of the history list, the window's own Close with its question
// about unsaved text, and the end of the application.
import { useCallback, useRef } from 'react';
import { appWindow, ask, message, save } from '../../lib/shell';
import { getSavePath, readFileContent, restartApp, saveTranslationsRaw, setSavePath } from './api/files';
import type { HistoryRenderer } from './historyRenderer';
import {
  BLOCK_SEPARATOR,
  type ExistingFile,
  SAVE_FILTERS,
  defaultSaveName,
  planSave,
  saveFailureText,
} from './saving';

export const UNSAVED_TITLE = 'Unsaved Changes';
export const UNSAVED_MESSAGE = 'You have unsaved translation history. Do you want to save before closing?';

export interface HistoryActions {
  handleSave: () => Promise<void>;
  handleSaveAs: () => Promise<void>;
  handleClear: () => void;
  handleUndo: () => void;
  /** The title bar's Close: offers to save a non-empty history, then ends the application. */
  handleClose: () => Promise<void>;
  /** Ends the application at once. */
  quitApp: () => Promise<void>;
}

const ignore = () => {};

/** Every failed save is shown to the user; the box's own failure only reaches the console. */
async function reportSaveFailure(error: unknown): Promise<void> {
  await message(saveFailureText(error), { title: 'Save', kind: 'error' }).catch((boxError) =>
    console.error('Failed to show the save failure:', boxError),
  );
}

/** `beforeQuit` runs before the process ends (it must not throw). */
export function useHistoryActions(renderer: HistoryRenderer, beforeQuit: () => Promise<void>): HistoryActions {
  // The list as it was at the last Clear, as copies of its nodes; empty when nothing to undo.
  const undoCopy = useRef<Node[]>([]);

  const handleSave = useCallback(async () => {
    try {
      const remembered = await getSavePath();
      let target = typeof remembered === 'string' && remembered !== '' ? remembered : null;
      const isRemembered = target !== null;
      if (target === null) {
        target = await save({ defaultPath: defaultSaveName(), filters: SAVE_FILTERS });
        if (target === null) return;
      }
      const texts = renderer.texts();
      let existing: ExistingFile = { kind: 'none' };
      if (isRemembered) {
        try {
          const text = await readFileContent(target);
          existing = { kind: 'text', text: typeof text === 'string' ? text : '' };
        } catch (error) {
          existing = { kind: 'unreadable', path: target, error };
        }
      }
      const plan = planSave(existing, texts);
      if (plan.kind === 'refuse') {
        console.error('[SAVE] Could not read existing file, nothing written');
        await reportSaveFailure(plan.reason);
        return;
      }
      await saveTranslationsRaw(target, plan.content);
      await setSavePath(target);
      console.log(`[SAVE] Appended ${plan.added} new translations to: ${target}`);
    } catch (error) {
      console.error('Failed to save translations:', error);
      await reportSaveFailure(error);
    }
  }, [renderer]);

  const handleSaveAs = useCallback(async () => {
    await setSavePath('').catch(ignore);
    await handleSave();
  }, [handleSave]);

  const handleClear = useCallback(() => {
    undoCopy.current = renderer.snapshotItems();
    renderer.replaceItems([]);
  }, [renderer]);

  const handleUndo = useCallback(() => {
    if (undoCopy.current.length === 0) return;
    renderer.replaceItems(undoCopy.current);
    undoCopy.current = [];
    renderer.followToBottom();
  }, [renderer]);

  const quitApp = useCallback(async () => {
    await beforeQuit();
    try {
      await restartApp();
    } catch {
      try {
        await appWindow.destroy();
      } catch {
        window.close();
      }
    }
  }, [beforeQuit]);

  const handleClose = useCallback(async () => {
    if (renderer.hasItems()) {
      let yes: boolean;
      try {
        yes = await ask(UNSAVED_MESSAGE, { title: UNSAVED_TITLE, kind: 'warning', okLabel: 'Yes', cancelLabel: 'No' });
      } catch (error) {
        // Without an answer the history could be lost: the window stays open.
        console.error('Failed to ask about unsaved changes:', error);
        return;
      }
      const texts = yes ? renderer.texts() : [];
      if (texts.length > 0) {
        try {
          const path = await save({ defaultPath: defaultSaveName(), filters: SAVE_FILTERS });
          if (path !== null) {
            await saveTranslationsRaw(path, texts.join(BLOCK_SEPARATOR));
            await setSavePath(path);
          }
        } catch (error) {
          console.error('Failed to save translations:', error);
          await reportSaveFailure(error);
          return;
        }
      }
    }
    await quitApp();
  }, [renderer, quitApp]);

  return { handleSave, handleSaveAs, handleClear, handleUndo, handleClose, quitApp };
}
