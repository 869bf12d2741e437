import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FlagIcon } from './FlagIcon';
import { flagCountry, flagImageUrl } from './flags';
import { agentLanguages, agentVoices, flagCountryByLanguage, realtimeVoices, translateLanguages } from './tables';

describe('flag country of a language', () => {
  it.each([
    ['zh-Hans', 'cn'],
    ['zh-Hant', 'tw'],
    ['pt-BR', 'br'],
    ['en', 'gb'],
    ['my', 'my'], // not in the table: the code itself
    ['xx-YY', 'xx'], // hyphenated and not in the table: the part before the hyphen
    ['EN', 'EN'], // keys are case-sensitive
    ['constructor', 'constructor'], // never a property of the table's prototype
  ])('%s → %s', (code, country) => {
    expect(flagCountry(code)).toBe(country);
  });

  it.each([
    ['vi', 'https://flagcdn.com/16x12/vn.png'],
    ['zh-Hant', 'https://flagcdn.com/16x12/tw.png'],
    ['EN', null],
    ['../x', null],
    ['a', null],
    ['abcdefghi', null],
    ['', null],
  ])('picture address for %j is %j', (code, url) => {
    expect(flagImageUrl(code)).toBe(url);
  });

  it('has a flag for every language of both pickers', () => {
    for (const { code } of [...translateLanguages, ...agentLanguages]) {
      expect(flagImageUrl(code), code).not.toBeNull();
    }
  });

  it('keeps the tables the pickers rely on', () => {
    expect(translateLanguages).toHaveLength(78);
    expect(agentLanguages).toHaveLength(29);
    expect(realtimeVoices).toHaveLength(7);
    expect(agentVoices).toHaveLength(38);
    expect(Object.keys(flagCountryByLanguage)).toHaveLength(92);
    const names = translateLanguages.map((l) => l.name);
    expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b)));
    expect(new Set(agentVoices.map((v) => v.id)).size).toBe(38);
    // The defaults: "vi" in both language lists, "Puck" first of the live voices only.
    expect(translateLanguages.some((l) => l.code === 'vi') && agentLanguages.some((l) => l.code === 'vi')).toBe(true);
    expect(realtimeVoices[0].id).toBe('Puck');
    expect(agentVoices.some((v) => v.id === 'Puck')).toBe(false);
  });
});

describe('FlagIcon', () => {
  it('shows the 16×12 picture with the code as its text', () => {
    render(<FlagIcon code="pt-BR" />);
    const img = screen.getByRole('img', { name: 'pt-BR' });
    expect(img).toHaveAttribute('src', 'https://flagcdn.com/16x12/br.png');
    expect(img).toHaveAttribute('width', '16');
    expect(img).toHaveAttribute('height', '12');
  });

  it('turns into the globe after a failed load and stays so', () => {
    const { rerender } = render(<FlagIcon code="vi" />);
    fireEvent.error(screen.getByRole('img', { name: 'vi' }));

    const globe = screen.getByTitle('vi');
    expect(globe).toHaveTextContent('\u{1F310}');
    expect(globe.style.getPropertyValue('--flag-width')).toBe('16px');
    expect(globe.style.getPropertyValue('--flag-height')).toBe('12px');
    expect(globe.style.getPropertyValue('--flag-font-size')).toBe('10px');
    expect(screen.queryByRole('img')).toBeNull();

    rerender(<FlagIcon code="en" />);
    expect(screen.queryByRole('img')).toBeNull();
  });

  it('shows the globe without any request for a code that is no plain country', () => {
    render(<FlagIcon code="x/../../evil" size={24} />);
    expect(screen.queryByRole('img')).toBeNull();
    const globe = screen.getByTitle('x/../../evil');
    expect(globe.style.getPropertyValue('--flag-height')).toBe('18px');
    expect(globe.style.getPropertyValue('--flag-font-size')).toBe('16px');
  });
});
