import { describe, expect, it } from 'vitest';
import { defaultSaveName, historyBlocks, planSave, saveFailureText } from './saving';

describe('planSave', () => {
  it.each([
    ['first save: the texts separated by empty lines', { kind: 'none' as const }, ['One.', 'Two.'], 'One.\n\nTwo.', 2],
    [
      'a deleted file reads as empty: all texts again',
      { kind: 'text' as const, text: '' },
      ['One.'],
      'One.',
      1,
    ],
    [
      'append: one empty line, then only the new texts',
      { kind: 'text' as const, text: 'One.\n\nTwo.' },
      ['One.', 'Two.', 'Three.', 'Four.'],
      'One.\n\nTwo.\n\nThree.\n\nFour.',
      2,
    ],
    [
      'a text equal to a block once trimmed is not new; one that only contains a block is',
      { kind: 'text' as const, text: '  Hello.  \n\n\n\nBye.\n' },
      [' Hello. ', 'Hello. Bye.'],
      '  Hello.  \n\n\n\nBye.\n\n\nHello. Bye.',
      1,
    ],
    [
      'nothing new: the file keeps its own text',
      { kind: 'text' as const, text: 'Kept.\n' },
      [],
      'Kept.\n',
      0,
    ],
    ['a blank file gets no leading separator', { kind: 'text' as const, text: '\n' }, ['A.'], '\nA.', 1],
  ])('%s', (_name, existing, texts, content, added) => {
    expect(planSave(existing, texts)).toEqual({ kind: 'write', content, added });
  });

  it('refuses to write over a file that exists but cannot be read', () => {
    const plan = planSave({ kind: 'unreadable', path: '/h/a.txt', error: 'Failed to read: invalid UTF-8' }, ['x']);
    expect(plan).toEqual({ kind: 'refuse', reason: 'could not read /h/a.txt (Failed to read: invalid UTF-8)' });
  });
});

describe('file helpers', () => {
  it('splits blocks at runs of two or more newlines only', () => {
    expect(historyBlocks('a\nb\n\nc\n\n\n\n d \n\n')).toEqual(['a\nb', 'c', 'd']);
  });

  it('names a file by local date and time', () => {
    expect(defaultSaveName(new Date(2026, 11, 14, 21, 5, 9))).toBe('141226_210509.txt');
    expect(defaultSaveName(new Date(2030, 0, 2, 3, 4, 5))).toBe('020130_030405.txt');
  });

  it.each([
    ['Failed to save: disk full', 'Failed to save: disk full'],
    ['Permission denied', 'Failed to save: Permission denied'],
    [new Error('boom'), 'Failed to save: boom'],
  ])('reports %s as %s', (error, text) => {
    expect(saveFailureText(error)).toBe(text);
  });
});
