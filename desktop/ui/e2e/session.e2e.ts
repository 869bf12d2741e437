// A whole session through the scripted native side: start, states, text, an error and the
// automatic retry, then saving the history and closing with the fake file dialogs.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { KEY, type PageNative, pageHarness } from './harness';

const h = pageHarness();

const CONFIG = {
  input_mode: 'Microphone' as const,
  selected_mic: 'USB Mic',
  target_lang: 'de',
  voice: 'Kore',
  volume: 0.8,
};

// Native answers for the session and the file dialogs.
function scriptNative(native: PageNative, arg: unknown) {
  const { savePath, closePath } = arg as { savePath: string; closePath: string };
  let remembered = '';
  native.handle('get_mic_devices', () => [{ id: 'USB Mic', name: 'USB Mic' }]);
  native.handle('start_translation', () => null);
  native.handle('was_user_stopped', () => false);
  native.handle('get_session_time', () => '00:07');
  native.handle('get_save_path', () => remembered);
  native.handle('set_save_path', (args) => {
    remembered = String(args.path);
    return null;
  });
  let saves = 0;
  native.handle('dialog.save', () => (saves++ === 0 ? savePath : closePath));
  native.handle('dialog.ask', () => true);
}

const historyTexts = (page: Page) =>
  page.locator('.history-text-scroll .history-item').evaluateAll((items) =>
    items.map((item) => (item as HTMLElement).innerText.trim()).filter((text) => text !== ''),
  );
const status = (page: Page) => page.locator('.status-value').innerText();

describe('a session', () => {
  it('starts with the settings, follows states and text, retries after an error, saves and closes', async () => {
    const page = await h.open({
      config: CONFIG,
      setup: scriptNative,
      setupArg: { savePath: '/home/u/first.txt', closePath: '/home/u/closing.txt' },
    });
    await page.getByRole('button', { name: 'Start' }).click();
    await expect.poll(() => h.invoked(page, 'start_translation')).toEqual([
      {
        targetLang: 'de',
        sourceLang: 'de',
        mode: 'translate',
        voice: 'Kore',
        serverUrl: 'wss://session.quillon.app',
        apiKey: KEY,
        platform: 'desktop',
        deviceName: 'USB Mic',
        inputMode: 'Microphone',
        appPid: null,
        agentText: null,
      },
    ]);

    await h.emit(page, 'engine-state', 'Connecting');
    await page.getByRole('button', { name: 'Stop' }).waitFor();
    await expect(status(page)).resolves.toMatch(/^connecting\.\.\.$/i);
    await h.emit(page, 'engine-state', 'Streaming');
    await expect.poll(() => status(page)).toMatch(/^translating$/i);
    await expect(page.locator('.status-value').getAttribute('class')).resolves.toContain('status-streaming');
    await page.locator('.waveform-bar').first().waitFor();
    await expect.poll(() => page.locator('.timer-value').innerText()).toBe('00:07');

    // Blank and dots-only deltas add nothing; a sentence segment that comes while its item is
    // still being typed starts a new item.
    await h.emitTogether(page, [
      ...['Guten Tag.', '   ', '...', ' Wie geht'].map((text): [string, unknown] => ['translation-delta', { text }]),
      ['sentence-segment', null],
    ]);
    await h.emit(page, 'translation-delta', { text: 'Sehr gut.' });
    await h.emit(page, 'translation-done', null);
    await expect.poll(() => historyTexts(page)).toEqual(['Guten Tag.\nWie geht', 'Sehr gut.']);
    await h.emit(page, 'audio-level', { input: 0.7, output: 0.5 });
    await page.waitForTimeout(300);
    await h.screenshot(page, 'session-streaming');

    // An error is shown in the history; the session is started again 2 s later.
    const errorAt = Date.now();
    await h.emit(page, 'engine-error', 'Connection lost');
    await expect.poll(() => historyTexts(page)).toEqual(['Guten Tag.\nWie geht', 'Sehr gut.', 'Error: Connection lost']);
    await expect.poll(async () => (await h.invoked(page, 'start_translation')).length, { timeout: 8000 }).toBe(2);
    expect(Date.now() - errorAt).toBeGreaterThanOrEqual(1900);
    await h.emit(page, 'engine-state', 'Connecting');
    await h.emit(page, 'engine-state', 'Streaming');
    await expect.poll(() => status(page)).toMatch(/^translating$/i);
    // Sentences shown on lines of their own are saved joined, one block per item.
    const content = 'Guten Tag.Wie geht\n\nSehr gut.\n\nError: Connection lost';

    // Save: no remembered file, so the save dialog picks one; the history goes there as blocks.
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => h.invoked(page, 'save_translations_raw')).toEqual([
      { path: '/home/u/first.txt', content },
    ]);
    await expect(h.invoked(page, 'set_save_path')).resolves.toEqual([{ path: '/home/u/first.txt' }]);

    // Close asks about the unsaved history, saves it under a new name, then ends the application.
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    await expect.poll(async () => (await h.invoked(page, 'restart_app')).length).toBe(1);
    const asked = await h.invoked(page, 'dialog.ask');
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({ title: 'Unsaved Changes', kind: 'warning' });
    await expect(h.invoked(page, 'save_translations_raw')).resolves.toEqual([
      { path: '/home/u/first.txt', content },
      { path: '/home/u/closing.txt', content },
    ]);
    await h.expectClean(page);
  });
});
