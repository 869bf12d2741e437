// First run, the key, the language picker and the page's reach beyond the machine.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { E2E_DIST } from './globalSetup';
import { KEY, pageHarness } from './harness';

const h = pageHarness();
const GLOBE = '\u{1F310}';

describe('first run', () => {
  it('asks for a key in the Options dialog under the title bar; typing one shows the layout', async () => {
    const page = await h.open({ key: null });
    const dialog = page.getByRole('dialog', { name: 'Options' });
    await expect(dialog.isVisible()).resolves.toBe(true);
    await expect(page.locator('.titlebar').isVisible()).resolves.toBe(true);
    await expect(page.getByRole('button', { name: 'Close', exact: true }).first().isVisible()).resolves.toBe(true);
    // Nothing of the layout but the way to the dialog.
    await expect(page.locator('.start-btn').count()).resolves.toBe(0);
    await h.screenshot(page, 'first-run-options');

    await dialog.getByLabel('API key').fill(KEY);
    await expect(page.locator('.start-btn').count()).resolves.toBe(1);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect(dialog.count()).resolves.toBe(0);
    await page.getByRole('button', { name: 'Start' }).waitFor();
    await expect(h.invoked(page, 'set_secure_setting')).resolves.toEqual([{ key: 'apiKey', value: KEY }]);
    await h.expectClean(page);
  });
});

describe('browser sign-in', () => {
  it('shows the waiting panel, then a failure, then success that stores the key', async () => {
    const page = await h.open({
      key: null,
      // Each sign-in waits until the test answers it through window.__answerSignIn.
      setup: (native) => {
        native.handle(
          'desktop_browser_auth',
          () =>
            new Promise((resolve, reject) => {
              (window as unknown as { __answerSignIn: unknown }).__answerSignIn = (ok: boolean, value: string) =>
                ok ? resolve(value) : reject(value);
            }),
        );
      },
    });
    const dialog = page.getByRole('dialog', { name: 'Options' });
    const answer = (ok: boolean, value: string) =>
      page.evaluate(
        ([ok, value]) =>
          (window as unknown as { __answerSignIn: (ok: boolean, value: string) => void }).__answerSignIn(ok, value),
        [ok, value] as const,
      );

    await dialog.getByRole('button', { name: 'Sign in with browser' }).click();
    await dialog.getByText('A browser window has opened...').waitFor();
    await h.screenshot(page, 'options-signin-waiting');
    await answer(false, 'Sign-in timed out');
    await expect(dialog.getByRole('alert').innerText()).resolves.toBe('Sign-in timed out');
    await h.screenshot(page, 'options-signin-error');

    await dialog.getByRole('button', { name: 'Sign in with browser' }).click();
    await answer(true, KEY);
    await dialog.getByText('Signed in successfully!').waitFor();
    await h.screenshot(page, 'options-signin-success');
    await dialog.waitFor({ state: 'detached' });
    await expect(h.invoked(page, 'set_secure_setting')).resolves.toEqual([{ key: 'apiKey', value: KEY }]);
    await page.getByRole('button', { name: 'Start' }).waitFor();
    await h.expectClean(page);
  });
});

describe('language picker', () => {
  it('filters by name or code in any case and selects a language', async () => {
    const page = await h.open({ config: { target_lang: 'vi' } });
    const trigger = page.getByRole('button', { name: 'Language: Vietnamese' });
    await trigger.click();
    const search = page.getByLabel('Search language');
    const options = page.getByRole('listbox').getByRole('option');

    for (const [text, expected] of [
      ['GERM', ['German']],
      ['de', ['German']],
      ['zzzz', []],
    ] as const) {
      await search.fill(text);
      const names = (await options.allTextContents()).map((t) => t.replace(GLOBE, ''));
      expect(names).toEqual(expected);
    }
    await search.fill('germ');
    await page.getByRole('option', { name: 'German' }).click();
    await expect(page.getByRole('button', { name: 'Language: German' }).isVisible()).resolves.toBe(true);
    await expect(options.count()).resolves.toBe(0);
    await h.expectClean(page);
  });
});

describe('outside requests', () => {
  it('are all aborted: the flag pictures fall back to the globe', async () => {
    const page = await h.open({ config: { target_lang: 'de' } });
    await page.locator('.lang-dropdown-trigger .flag-fallback').waitFor();
    await page.locator('.lang-dropdown-trigger').click();
    const list = page.getByRole('listbox');
    const items = await list.getByRole('option').count();
    expect(items).toBeGreaterThan(20);
    // Every picture of the menu fails and leaves its globe behind.
    await expect.poll(() => list.locator('.flag-fallback').count(), { timeout: 10000 }).toBe(items);
    await expect(page.locator('img.flag-icon').count()).resolves.toBe(0);
    expect(h.blocked(page)).toContain('https://flagcdn.com/16x12/de.png');
    // Hosts the policy admits for connections are held back just the same.
    const outcome = await page.evaluate(async () => {
      const fetched = await fetch('https://quillon.app/').then(
        () => 'answered',
        () => 'failed',
      );
      const socket = await new Promise<string>((done) => {
        const ws = new WebSocket('wss://session.quillon.app/');
        ws.onopen = () => done('open');
        ws.onclose = () => done('closed');
      });
      return { fetched, socket };
    });
    expect(outcome).toEqual({ fetched: 'failed', socket: 'closed' });
    expect(h.blocked(page)).toEqual(expect.arrayContaining(['https://quillon.app/', 'wss://session.quillon.app/']));
    for (const url of h.blocked(page)) expect(new URL(url).hostname).toMatch(/(^|\.)(flagcdn\.com|quillon\.app)$/);
    // The flag host is the one outside image host the policy admits.
    expect(h.policy).toMatch(/img-src 'self' data: https:\/\/flagcdn\.com(;|$)/);
    await h.expectClean(page);
  });
});

describe('page policy', () => {
  it('comes from the shell with a fresh style nonce, and what it refuses is recorded', async () => {
    const page = await h.open();
    const nonce = await page.evaluate(() => document.querySelector<HTMLStyleElement>('style[nonce]')?.nonce ?? '');
    expect(nonce).toMatch(/^[A-Za-z0-9+/]{22}==$/);
    expect(h.policy).toContain(`style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`);
    await h.expectClean(page);

    // The checks of the other tests are not blind: markup styles and inline scripts are refused.
    await page.evaluate(() => {
      const style = document.createElement('style');
      style.textContent = 'body { color: red; }';
      document.head.append(style);
      document.body.setAttribute('style', 'color: red');
      const script = document.createElement('script');
      script.textContent = 'window.ran = true;';
      document.head.append(script);
    });
    // Each refusal reaches both records: the listener in the page and the browser's console.
    const listener = (seen: string[]) => seen.filter((v) => /^[a-z-]+ inline$/.test(v)).sort();
    const fromConsole = (seen: string[]) => seen.filter((v) => v.includes('violates the following Content Security Policy'));
    await expect
      .poll(async () => listener(await h.violations(page)))
      .toEqual(['script-src-elem inline', 'style-src-attr inline', 'style-src-elem inline']);
    await expect.poll(async () => fromConsole(await h.violations(page)).length).toBeGreaterThanOrEqual(3);
    await expect(page.evaluate(() => (window as unknown as { ran?: boolean }).ran)).resolves.toBeUndefined();
  });
});

describe('built page', () => {
  it('is the shell, its script and style sheet, the title picture and the icon, and nothing else', () => {
    const files = readdirSync(E2E_DIST, { recursive: true, withFileTypes: true })
      .filter((entry) => entry.isFile())
      .map((entry) => join(entry.parentPath, entry.name).slice(E2E_DIST.length + 1));
    expect(files).toHaveLength(5);
    expect(files).toEqual(
      expect.arrayContaining([
        expect.stringMatching(/^assets\/index-[\w-]+\.js$/),
        expect.stringMatching(/^assets\/index-[\w-]+\.css$/),
        'icons/icon2.jpg',
        'index.html',
        'vite.svg',
      ]),
    );
    const shell = readFileSync(join(E2E_DIST, 'index.html'), 'utf8');
    for (const asset of files.filter((f) => f.startsWith('assets/'))) expect(shell).toContain(`"/${asset}"`);
  });
});
