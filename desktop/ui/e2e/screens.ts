// The window in each theme with each of its dialogs open, and at both sides of the narrow-window
// limit; the pictures are kept in test-artifacts/page/. Nothing the page does while any dialog
// is open may be refused by the page policy. The themes are shared out among a few test files
// (screens-*.e2e.ts) so that they run side by side.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { type Harness, type PageNative, pageHarness } from './harness';

const OFFER = {
  version: '1.4.0',
  notes: 'Faster start and a calmer level display.',
  url: 'https://updates.example.invalid/quillon-1.4.0.exe',
  sha256: 'a'.repeat(64),
  pubDate: '2026-12-01T10:00:00Z',
};

// A few microphones and, when asked for, an update on offer.
function scriptNative(native: PageNative, arg: unknown) {
  const { offer } = arg as { offer: unknown };
  native.handle('get_mic_devices', () => [
    { id: 'default', name: 'Default' },
    { id: 'USB Mic', name: 'USB Audio Device Microphone' },
  ]);
  native.handle('check_for_update', () => offer);
}

/** Background of the page as the theme paints it (its --bg-void). */
export const BACKGROUNDS: Record<string, string> = {
  classic: 'rgb(255, 255, 255)',
  luxury: 'rgb(26, 13, 54)',
  midnight: 'rgb(13, 24, 56)',
  ocean: 'rgb(13, 30, 60)',
  forest: 'rgb(13, 46, 18)',
};

/** A short session that leaves two lines in the history. */
async function addHistory(h: Harness, page: Page) {
  await h.emit(page, 'engine-state', 'Streaming');
  // The sentence end comes right behind its text, as from the engine (a sentence end after the
  // typing has caught up would let the next sentence continue the same item).
  await h.emitTogether(page, [
    ['translation-delta', { text: 'Good morning, everyone.' }],
    ['sentence-segment', null],
  ]);
  await h.emit(page, 'translation-delta', { text: 'Today we look at the new release.' });
  await h.emit(page, 'translation-done', null);
  await h.emit(page, 'engine-state', 'Idle');
  await page.locator('.history-item').nth(1).waitFor();
}

/** Opens a dialog with `open`, pictures it, closes it with `close` and waits until it is gone. */
async function pictureDialog(
  h: Harness,
  page: Page,
  name: string,
  dialog: string,
  open: () => Promise<void>,
  close: () => Promise<void>,
) {
  await open();
  const box = page.getByRole('dialog', { name: dialog });
  await box.waitFor();
  // The entrance animations end before the picture is taken.
  await page.waitForTimeout(400);
  await h.screenshot(page, name);
  await close();
  await box.waitFor({ state: 'detached' });
}

/** The tests of one file: the given themes, and the narrow-window pair when asked. */
export function screenTests(themes: readonly string[], { withNarrow = false } = {}) {
  const h = pageHarness();

  describe('themes and dialogs', () => {
    it.each(themes)('%s', async (theme) => {
      const page = await h.open({
        // The history in the theme's own text colour rather than the stored black.
        config: { theme, input_mode: 'Microphone', selected_mic: 'USB Mic', font_color: '' },
        setup: scriptNative,
        setupArg: { offer: OFFER },
      });
      await expect
        .poll(() => page.evaluate(() => getComputedStyle(document.body).backgroundColor))
        .toBe(BACKGROUNDS[theme]);

      // The update offer comes with the start.
      const update = page.getByRole('dialog', { name: 'Update' });
      await update.waitFor();
      await page.waitForTimeout(400);
      await h.screenshot(page, `${theme}-dialog-update`);
      await update.getByRole('button', { name: 'Later' }).click();
      await update.waitFor({ state: 'detached' });

      await addHistory(h, page);
      // The first source lists arrive about 5 s after the start.
      await page.locator('.mic-selector option').nth(1).waitFor({ state: 'attached', timeout: 10000 });
      await h.screenshot(page, `${theme}-window`);

      await pictureDialog(
        h,
        page,
        `${theme}-dialog-options`,
        'Options',
        () => page.getByRole('button', { name: 'Options' }).click(),
        () => page.getByRole('dialog', { name: 'Options' }).getByRole('button', { name: 'Close' }).click(),
      );
      await pictureDialog(
        h,
        page,
        `${theme}-dialog-equalizer`,
        'Equalizer',
        () => page.getByRole('button', { name: 'Equalizer', exact: true }).click(),
        () => page.getByRole('dialog', { name: 'Equalizer' }).getByRole('button', { name: 'Close' }).click(),
      );
      await pictureDialog(
        h,
        page,
        `${theme}-dialog-voice-tone`,
        'Voice & Tone',
        () => page.getByRole('button', { name: 'Voice & Tone Settings' }).click(),
        () => page.getByRole('dialog', { name: 'Voice & Tone' }).getByRole('button', { name: 'Close' }).first().click(),
      );

      // The theme menu, open, shows each theme's own swatch; its items can be reached (a click
      // lands only on what is shown), and choosing one closes it.
      await page.getByRole('button', { name: 'Theme' }).click();
      const menu = page.getByRole('menu');
      await expect(menu.getByRole('menuitemradio').count()).resolves.toBe(5);
      await h.screenshot(page, `${theme}-theme-menu`);
      await menu.getByRole('menuitemradio', { checked: true }).click({ timeout: 3000 });
      await menu.waitFor({ state: 'detached' });
      await h.expectClean(page);
    });
  });

  if (!withNarrow) return;
  describe('narrow window', () => {
    it.each([
      [480, true],
      [481, false],
    ])('%i px wide: narrow rules %s', async (width, narrow) => {
      const page = await h.open({
        width,
        config: { input_mode: 'Microphone' },
        setup: scriptNative,
        setupArg: { offer: null },
      });
      await addHistory(h, page);
      await h.screenshot(page, `window-${width}px`);
      const start = await page.locator('.start-btn').evaluate((e) => {
        const style = getComputedStyle(e);
        return { width: style.width, height: style.height };
      });
      expect(start.width === '220px').toBe(!narrow);
      expect(start.height === '46px').toBe(narrow);
      await h.expectClean(page);
    });
  });
}
