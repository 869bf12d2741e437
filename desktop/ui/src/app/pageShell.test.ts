// The page shell must run under the page security policy: scripts only from files, the one
// inline style element carrying the shell's nonce placeholder, and no style attributes.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';

const root = resolve(__dirname, '../..');
const shell = new DOMParser().parseFromString(readFileSync(resolve(root, 'index.html'), 'utf8'), 'text/html');

describe('page shell', () => {
  it('loads every script from a file, the violation watcher first and as a classic script', () => {
    const scripts = [...shell.querySelectorAll('script')];
    expect(scripts.every((s) => s.getAttribute('src') && s.textContent?.trim() === '')).toBe(true);
    expect(shell.head.querySelector('script')?.getAttribute('src')).toBe('/violations.js');
    expect(shell.head.querySelector('script')?.hasAttribute('type')).toBe(false);
    expect(shell.querySelector('script[type="module"]')?.getAttribute('src')).toBe('/src/main.tsx');
  });

  it('gives its only inline style the nonce placeholder and uses no style attributes', () => {
    const styles = [...shell.querySelectorAll('style')];
    expect(styles).toHaveLength(1);
    expect(styles[0].getAttribute('nonce')).toBe('__QUILLON_STYLE_NONCE__');
    expect(shell.querySelectorAll('[style]')).toHaveLength(0);
  });

  it('has the mount point, language and title', () => {
    expect(shell.getElementById('root')).not.toBeNull();
    expect(shell.documentElement.lang).toBe('en');
    expect(shell.title).toBe('Quillon');
  });
});

describe('violation watcher', () => {
  afterEach(() => {
    delete (window as unknown as { __quillonViolations?: unknown }).__quillonViolations;
  });

  it('keeps and logs each refusal of the policy', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    // Runs the file as the browser runs a classic script.
    new Function(readFileSync(resolve(root, 'public/violations.js'), 'utf8'))();

    const event = Object.assign(new Event('securitypolicyviolation'), {
      effectiveDirective: 'style-src-attr',
      blockedURI: 'inline',
      sourceFile: 'quillon://localhost/index.html',
      lineNumber: 3,
    });
    document.dispatchEvent(event);

    const seen = (window as unknown as { __quillonViolations: unknown[] }).__quillonViolations;
    expect(seen).toEqual([
      { directive: 'style-src-attr', blocked: 'inline', source: 'quillon://localhost/index.html', line: 3 },
    ]);
    expect(error).toHaveBeenCalledWith(expect.stringContaining('[CSP] refused style-src-attr'));
  });
});
