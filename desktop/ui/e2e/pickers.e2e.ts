// The pickers' looks in the browser's own layout: the language menu with its scrolling list, the
// flag picture and the globe that replaces it, and the agent panel's pickers. The close-ups land
// in test-artifacts/page/.
import type { Locator } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { pageHarness } from './harness';

const h = pageHarness();

/** Computed values of `properties` on the element. */
function looks(element: Locator, properties: readonly string[]) {
  return element.evaluate(
    (e, names) => Object.fromEntries(names.map((n) => [n, getComputedStyle(e).getPropertyValue(n)])),
    properties,
  );
}

describe('language menu', () => {
  it('scrolls its list of at most 220 px below a search field that stays in view', async () => {
    const page = await h.open({ config: { target_lang: 'de' }, scale: 2 });
    await page.getByRole('button', { name: 'Language: German' }).click();
    const menu = page.locator('.lang-dropdown-menu');
    const list = page.getByRole('listbox');
    const search = page.getByLabel('Search language');
    const searchTop = (await search.boundingBox())!.y;

    await list.evaluate((e) => e.scrollTo(0, e.scrollHeight));
    const scroll = await list.evaluate((e) => ({ height: e.clientHeight, top: e.scrollTop, whole: e.scrollHeight }));
    expect(scroll.height).toBe(220);
    expect(scroll.top).toBe(scroll.whole - scroll.height);
    expect(scroll.top).toBeGreaterThan(0);
    await expect(menu.evaluate((e) => e.scrollTop)).resolves.toBe(0);
    await expect(search.boundingBox().then((box) => box!.y)).resolves.toBe(searchTop);
    await expect(page.getByRole('option', { name: 'Zulu' }).isVisible()).resolves.toBe(true);

    // Every flag picture is held back: the menu shows the globes.
    await expect.poll(() => list.locator('.flag-fallback').count(), { timeout: 10000 }).toBe(78);
    await h.screenshot(page, 'language-menu', page.locator('.lang-dropdown-trigger'), menu);
    await h.expectClean(page);
  });
});

describe('flags', () => {
  it('fall back to a grey globe box with 2 px corners', async () => {
    const page = await h.open({ config: { target_lang: 'de' }, scale: 4 });
    const trigger = page.locator('.lang-dropdown-trigger');
    const globe = trigger.locator('.flag-fallback');
    await globe.waitFor();
    await expect(looks(globe, ['background-color', 'color', 'border-radius', 'width', 'height'])).resolves.toEqual({
      'background-color': 'rgb(226, 232, 240)',
      color: 'rgb(100, 116, 139)',
      'border-radius': '2px',
      width: '16px',
      height: '12px',
    });
    await h.screenshot(page, 'flag-fallback', trigger);
    await h.expectClean(page);
  });

  it('show their picture with 1 px corners', async () => {
    const page = await h.open({ config: { target_lang: 'de' }, scale: 4, servedFlags: true });
    const trigger = page.locator('.lang-dropdown-trigger');
    const flag = trigger.locator('img.flag-icon');
    await expect.poll(() => flag.evaluate((e) => (e as HTMLImageElement).naturalWidth)).toBe(16);
    await expect(looks(flag, ['border-radius', 'width', 'height'])).resolves.toEqual({
      'border-radius': '1px',
      width: '16px',
      height: '12px',
    });
    await h.screenshot(page, 'flag-picture', trigger);
    await h.expectClean(page);
  });
});

describe('agent panel', () => {
  it('has a full-width microphone picker in 12 px type with 6px 10px padding', async () => {
    const page = await h.open({
      config: { app_mode: 'agent', voice: 'Tina', selected_mic: 'USB Mic' },
      scale: 2,
      setup: (native) =>
        native.handle('get_mic_devices', () => [
          { id: 'default', name: 'Default' },
          { id: 'USB Mic', name: 'USB Audio Device Microphone' },
        ]),
    });
    const panel = page.locator('.agent-panel');
    const mic = panel.getByRole('combobox', { name: 'Microphone' });
    // The first lists arrive about 5 s after the start.
    await mic.locator('option').nth(1).waitFor({ state: 'attached', timeout: 10000 });
    await expect(looks(mic, ['font-size', 'padding'])).resolves.toEqual({ 'font-size': '12px', padding: '6px 10px' });
    const [row, picker] = await Promise.all([panel.locator('.picker-row').boundingBox(), mic.boundingBox()]);
    expect([picker!.x, picker!.width]).toEqual([row!.x, row!.width]);
    await h.screenshot(page, 'agent-pickers', panel);
    await h.expectClean(page);
  });
});
