import { fireEvent, render, screen } from '@testing-library/react';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MicPicker } from '../features/audio-sources/SourcePickers';
import { FlagIcon } from '../features/languages/FlagIcon';
import { translateLanguages } from '../features/languages/tables';
import { LanguageDropdown } from '../features/layout/LanguageDropdown';

const here = dirname(fileURLToPath(import.meta.url));
const read = (name: string) => readFileSync(join(here, name), 'utf8');

/** The sheet's rules as the page's CSS parser sees them. */
function parse(text: string): CSSRuleList {
  const style = document.createElement('style');
  style.textContent = text;
  document.head.append(style);
  const rules = style.sheet!.cssRules;
  style.remove();
  return rules;
}

const THEMES = ['luxury', 'midnight', 'ocean', 'forest', 'classic'];

function themeProperties(): Map<string, Map<string, string>> {
  const themes = new Map<string, Map<string, string>>();
  for (const rule of parse(read('themes.css'))) {
    const styleRule = rule as CSSStyleRule;
    const name = /^\[data-theme="(\w+)"\]$/.exec(styleRule.selectorText)?.[1];
    if (!name) throw new Error(`unexpected rule ${styleRule.selectorText}`);
    const properties = new Map<string, string>();
    for (let i = 0; i < styleRule.style.length; i += 1) {
      const property = styleRule.style[i];
      properties.set(property, styleRule.style.getPropertyValue(property).trim());
    }
    themes.set(name, properties);
  }
  return themes;
}

describe('themes', () => {
  it('define the same 68 properties, and classic two more', () => {
    const themes = themeProperties();
    expect([...themes.keys()]).toEqual(THEMES);
    const luxury = [...themes.get('luxury')!.keys()];
    expect(luxury).toHaveLength(68);
    for (const name of ['midnight', 'ocean', 'forest']) expect([...themes.get(name)!.keys()]).toEqual(luxury);
    expect([...themes.get('classic')!.keys()].sort()).toEqual(
      [...luxury, '--transition-normal', '--accent-gradient-vivid'].sort(),
    );
  });

  it.each(THEMES)('%s: the swatch shows its primary, translucent shades derive from their family', (name) => {
    const theme = themeProperties().get(name)!;
    expect(theme.get('--swatch-primary')).toBe(theme.get('--primary'));
    const hex = theme.get('--danger')!;
    const rgb = [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16)).join(', ');
    const alpha = name === 'classic' ? '.08' : '.25';
    expect(theme.get('--danger-bg-hover')).toBe(`rgba(${rgb}, ${alpha})`);
  });
});

describe('style sheet', () => {
  const sheet = read('app.css');

  it('applies its rules only under a theme attribute, the narrow ones up to 480 px', () => {
    const unscoped: string[] = [];
    const media: string[] = [];
    const visit = (rules: CSSRuleList) => {
      for (const rule of rules) {
        if (rule instanceof CSSMediaRule) {
          media.push(rule.media.mediaText);
          visit(rule.cssRules);
        } else if (rule instanceof CSSStyleRule) {
          // The parser here does not know @property and reads a registration as a style rule.
          if (rule.selectorText.startsWith('@property')) continue;
          for (const selector of rule.selectorText.split(',')) {
            if (!/^\s*(html)?\[data-theme/.test(selector)) unscoped.push(selector);
          }
        }
      }
    };
    visit(parse(sheet));
    expect(unscoped).toEqual([]);
    expect(media).toEqual(['(max-width: 480px)']);
  });

  it('fetches nothing from outside the page', () => {
    expect(sheet).not.toMatch(/@import|url\(/);
  });

  it('defines every animation the components use', () => {
    const names = [...sheet.matchAll(/@keyframes ([\w-]+)/g)].map((m) => m[1]);
    expect(names.sort()).toEqual(['cone-pulse', 'dot-expand', 'fadeIn', 'pond-ripple', 'scaleIn', 'shine-sweep', 'spin']);
  });

  it('keeps the playback level out of its keyframes', () => {
    // The level changes many times a second; a variable inside running keyframes made WebKit keep
    // what it resolved at every change, and the page grew by hundreds of megabytes a session.
    const keyframes = [...sheet.matchAll(/@keyframes ([\w-]+) \{([\s\S]*?)\n\}/g)];
    expect(keyframes.map((m) => m[1])).toContain('cone-pulse');
    for (const [, name, body] of keyframes) expect(body, name).not.toMatch(/--flow/);
  });

  it('has a rule for every class name the components set', () => {
    const defined = new Set<string>();
    const visit = (rules: CSSRuleList) => {
      for (const rule of rules) {
        if (rule instanceof CSSMediaRule) visit(rule.cssRules);
        else if (rule instanceof CSSStyleRule) {
          for (const m of rule.selectorText.matchAll(/\.(-?[A-Za-z_][\w-]*)/g)) defined.add(m[1]);
        }
      }
    };
    visit(parse(sheet));
    const used = componentClassNames();
    // Sanity: the scan sees the components' names at all.
    expect(used.get('titlebar')).toBeDefined();
    expect(used.get('signin-btn')).toBeDefined();
    const missing = [...used].filter(([name]) => !defined.has(name) && !STYLED_IN_PLACE.has(name));
    expect(missing).toEqual([]);
  });
});

// Looks that nobody would notice losing: the globe shows only when flag pictures cannot load,
// the flag's corners are one pixel, the language list's own scrolling only once it is scrolled,
// and the agent panel's microphone picker only in agent mode. Each is read as the page's CSS
// cascade resolves it on the components themselves.
describe('looks of the pickers', () => {
  const ignore = () => {};
  let sheet: HTMLStyleElement;
  beforeAll(() => {
    sheet = document.createElement('style');
    sheet.textContent = read('app.css');
    document.head.append(sheet);
    document.documentElement.setAttribute('data-theme', 'midnight');
  });
  afterAll(() => {
    sheet.remove();
    document.documentElement.removeAttribute('data-theme');
  });

  it.each([
    [
      'the globe that replaces a flag picture',
      () => {
        render(<FlagIcon code="de" />);
        fireEvent.error(screen.getByRole('img'));
        return screen.getByTitle('de');
      },
      { backgroundColor: 'rgb(226, 232, 240)', color: 'rgb(100, 116, 139)', borderRadius: '2px' },
    ],
    [
      'the flag picture',
      () => {
        render(<FlagIcon code="de" />);
        return screen.getByRole('img');
      },
      { borderRadius: '1px' },
    ],
    [
      'the language list, which scrolls below the search field',
      () => {
        const props = { onSelect: ignore, onOpenChange: ignore, onSearchChange: ignore };
        render(<LanguageDropdown languages={translateLanguages} selected="de" open search="" {...props} />);
        expect(screen.getByRole('listbox')).not.toContainElement(screen.getByLabelText('Search language'));
        return screen.getByRole('listbox');
      },
      { maxHeight: '220px', overflowY: 'auto' },
    ],
    [
      "the agent panel's microphone picker",
      () => {
        render(<MicPicker mics={[{ id: 'default', name: 'Default' }]} selectedMic="default" onSelect={ignore} wide />);
        return screen.getByRole('combobox');
      },
      { fontSize: '12px', padding: '6px 10px' },
    ],
  ] as const)('%s', (_name, show, look) => {
    const style = getComputedStyle(show()) as unknown as Record<string, string>;
    expect(Object.fromEntries(Object.keys(look).map((property) => [property, style[property]]))).toEqual(look);
  });
});

/**
 * Classes with no rule of their own on purpose: the component styles the element itself, or
 * the class only marks a state (the shared look of its element applies).
 */
const STYLED_IN_PLACE = new Set(['header-panel', 'app-body', 'typing', 'minimize']);

/**
 * Literal class names in the page's sources (tests and test helpers aside), with the file that
 * first uses each: `className=` attributes, `.className =` assignments and classList calls.
 * Names built at run time (template parts) are not seen; their fixed prefixes are.
 */
function componentClassNames(): Map<string, string> {
  const src = join(here, '..');
  const files = readdirSync(src, { recursive: true, encoding: 'utf8' }).filter(
    (f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f) && !f.startsWith('test'),
  );
  const used = new Map<string, string>();
  for (const file of files) {
    const text = readFileSync(join(src, file), 'utf8');
    const places = [
      ...text.matchAll(/className=(\{[^\n]*|"[^"]*")/g),
      ...text.matchAll(/\.className\s*=\s*([^;\n]*)/g),
      ...text.matchAll(/classList\.(?:add|remove|toggle)\(([^)]*)\)/g),
    ].map((m) => m[1]);
    for (const place of places) {
      for (const literal of place.matchAll(/["'`]([^"'`$]*)/g)) {
        for (const name of literal[1].split(/\s+/)) {
          if (/^[a-z][\w-]*$/.test(name) && !used.has(name)) used.set(name, file);
        }
      }
    }
  }
  return used;
}
