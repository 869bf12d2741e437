import { describe, expect, it } from 'vitest';
import { API_KEY_PREFIX, isApiKeyFormatValid } from './apiKey';

const body = (n: number) => 'aZ09_-'.repeat(10).slice(0, n);

describe('isApiKeyFormatValid', () => {
  it.each([
    ['43 following characters', API_KEY_PREFIX + body(43), true],
    ['44 following characters', API_KEY_PREFIX + body(44), true],
    ['42 following characters', API_KEY_PREFIX + body(42), false],
    ['45 following characters', API_KEY_PREFIX + body(45), false],
    ['a leading blank', ' ' + API_KEY_PREFIX + body(43), false],
    ['a trailing blank', API_KEY_PREFIX + body(43) + ' ', false],
    ['a trailing newline', API_KEY_PREFIX + body(43) + '\n', false],
    ['another prefix', 'xx_test_' + body(43), false],
    ['the prefix in upper case', API_KEY_PREFIX.toUpperCase() + body(43), false],
    ['no prefix', body(44) + 'abcdefgh', false],
    ['a character outside the alphabet', API_KEY_PREFIX + body(42) + '+', false],
    ['a non-ASCII letter', API_KEY_PREFIX + body(42) + 'é', false],
    ['the empty text', '', false],
  ])('%s → %s', (_name, key, expected) => {
    expect(isApiKeyFormatValid(key)).toBe(expected);
  });

  it('has an 8-character prefix of two lower-case words each ending in an underscore', () => {
    expect(API_KEY_PREFIX).toMatch(/^[a-z]+_[a-z]+_$/);
    expect(API_KEY_PREFIX).toHaveLength(8);
  });
});
