// The page shell must run under the page security policy: scripts only from files, the one
// inline style element carrying the shell's nonce placeholder, and no style attributes.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const root = resolve(__dirname, '../..');
const shell = new DOMParser().parseFromString(readFileSync(resolve(root, 'index.html'), 'utf8'), 'text/html');

describe('page shell', () => {
  it('loads its one script, the module, from a file', () => {
    const scripts = [...shell.querySelectorAll('script')];
    expect(scripts.map((s) => [s.getAttribute('type'), s.getAttribute('src'), s.textContent?.trim()])).toEqual([
      ['module', '/src/main.tsx', ''],
    ]);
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
