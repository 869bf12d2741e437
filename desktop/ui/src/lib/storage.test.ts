import { describe, expect, it, vi } from 'vitest';
import { readStored, writeStored } from './storage';

describe('readStored / writeStored', () => {
  it('gives the default for a name never written', () => {
    expect(readStored('dismissedPubDate', '')).toBe('');
    expect(readStored('other', { a: 1 })).toEqual({ a: 1 });
  });

  it.each([
    ['a text', 'Sat, 01 Nov 2026 10:00:00 GMT', '"Sat, 01 Nov 2026 10:00:00 GMT"'],
    ['a number', 0.25, '0.25'],
    ['an object', { a: [1, null] }, '{"a":[1,null]}'],
    ['null', null, 'null'],
  ])('stores %s as its JSON text under the prefixed name and reads it back', (_name, value, json) => {
    writeStored('dismissedPubDate', value);
    expect(window.localStorage.getItem('lexaro.dismissedPubDate')).toBe(json);
    expect(readStored('dismissedPubDate', 'fallback')).toEqual(value);
  });

  it('keeps names apart by case', () => {
    writeStored('dismissedPubDate', 'x');
    expect(readStored('dismissedpubdate', 'default')).toBe('default');
  });

  it.each([['a bare word', 'hello'], ['cut-off JSON', '{"a":'], ['the empty text', '']])(
    'reads %s as the default',
    (_name, raw) => {
      window.localStorage.setItem('lexaro.dismissedPubDate', raw);
      expect(readStored('dismissedPubDate', 'default')).toBe('default');
    },
  );

  it('gives the default when storage cannot be read', () => {
    window.localStorage.setItem('lexaro.dismissedPubDate', '"kept"');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(readStored('dismissedPubDate', 'default')).toBe('default');
  });

  it('ignores a failed write and keeps the earlier value', () => {
    writeStored('dismissedPubDate', 'old');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => writeStored('dismissedPubDate', 'new')).not.toThrow();
    vi.restoreAllMocks();
    expect(readStored('dismissedPubDate', '')).toBe('old');
  });

  it('writes nothing for a value without a JSON form', () => {
    writeStored('dismissedPubDate', undefined);
    expect(window.localStorage.getItem('lexaro.dismissedPubDate')).toBeNull();
  });
});
