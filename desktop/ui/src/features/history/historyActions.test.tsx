import { within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBridge } from '../../test/fakeBridge';
import { mainWindowHarness } from '../../test/mainWindowHarness';

const h = mainWindowHarness();
const { advance, user } = h;
let bridge: FakeBridge;
beforeEach(() => {
  bridge = h.bridge;
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.setSystemTime(new Date(2026, 11, 14, 21, 5, 9));
});

const footer = () => within(document.querySelector('.app-footer') as HTMLElement);
const press = (label: string) => user.click(footer().getByRole('button', { name: label }));
const historyTexts = () =>
  [...document.querySelectorAll('.history-text-scroll .sentence-text')].map((e) => e.textContent);
const messages = () => bridge.invoked('dialog.message').map((m) => m.message);

/** One finished turn per text. */
async function translate(...texts: string[]) {
  bridge.emit('engine-state', 'Streaming');
  for (const text of texts) {
    bridge.emit('translation-delta', { text, total_ms: 1 });
    bridge.emit('translation-done', null);
  }
  await advance(500);
}

describe('Save', () => {
  it('first save asks for a file, writes the texts and remembers the path', async () => {
    bridge.handle('dialog.save', () => '/home/u/a.txt');
    await h.mount();
    await translate('One.', 'Two.');
    await press('Save');
    expect(bridge.invoked('dialog.save')).toEqual([
      { defaultPath: '141226_210509.txt', filters: [{ name: 'Text Files', extensions: ['txt'] }] },
    ]);
    expect(bridge.names()).not.toContain('read_file_content');
    expect(bridge.invoked('save_translations_raw')).toEqual([{ path: '/home/u/a.txt', content: 'One.\n\nTwo.' }]);
    expect(bridge.invoked('set_save_path')).toEqual([{ path: '/home/u/a.txt' }]);
  });

  it('appends only new texts to the remembered file', async () => {
    bridge.handle('get_save_path', () => '/home/u/a.txt');
    bridge.handle('read_file_content', () => 'One.\n\nTwo.');
    await h.mount();
    await translate('One.', 'Two.', 'Three.');
    await press('Save');
    expect(bridge.names()).not.toContain('dialog.save');
    expect(bridge.invoked('save_translations_raw')).toEqual([
      { path: '/home/u/a.txt', content: 'One.\n\nTwo.\n\nThree.' },
    ]);
  });

  it.each([
    [
      'an unreadable remembered file is left alone',
      () => {
        throw 'Failed to read: stream did not contain valid UTF-8';
      },
      () => null,
      'Failed to save: could not read /home/u/a.txt (Failed to read: stream did not contain valid UTF-8)',
    ],
    [
      'a failed write is shown',
      () => '',
      () => {
        throw 'Failed to save: No space left on device';
      },
      'Failed to save: No space left on device',
    ],
  ])('%s', async (_name, read, write, shown) => {
    bridge.handle('get_save_path', () => '/home/u/a.txt');
    bridge.handle('read_file_content', read);
    bridge.handle('save_translations_raw', write);
    await h.mount();
    await translate('One.');
    await press('Save');
    expect(messages()).toEqual([shown]);
    expect(bridge.invoked('set_save_path')).toEqual([]);
  });

  it('Save As forgets the path first; cancelling its dialog writes nothing', async () => {
    bridge.handle('get_save_path', () => null);
    await h.mount();
    await translate('One.');
    await press('Save As');
    expect(bridge.names().filter((n) => n.includes('save'))).toEqual(['set_save_path', 'get_save_path', 'dialog.save']);
    expect(bridge.invoked('set_save_path')).toEqual([{ path: '' }]);
    expect(bridge.names()).not.toContain('save_translations_raw');
    expect(messages()).toEqual([]);
  });
});

describe('Clear and Undo', () => {
  it('brings the cleared items back once', async () => {
    await h.mount();
    await translate('One.', 'Two.');
    await press('Clear');
    expect(historyTexts()).toEqual([]);
    await translate('Added after.');
    await press('Undo');
    expect(historyTexts()).toEqual(['One.', 'Two.']);
    await press('Clear');
    await press('Clear');
    await press('Undo');
    expect(historyTexts()).toEqual([]);
  });
});

describe('closing', () => {
  const closeButton = () => within(document.querySelector('.titlebar') as HTMLElement).getByRole('button', { name: 'Close' });

  it('ends at once with an empty history', async () => {
    await h.mount();
    await user.click(closeButton());
    expect(bridge.names()).not.toContain('dialog.ask');
    expect(bridge.names()).toContain('restart_app');
  });

  it.each<[string, boolean, string | null, { path: string; content: string }[]]>([
    ['answered No: no saving', false, '/x.txt', []],
    ['answered Yes, dialog cancelled: no saving', true, null, []],
    ['answered Yes: all texts written anew', true, '/x.txt', [{ path: '/x.txt', content: 'One.\n\nTwo.' }]],
  ])('asks about unsaved changes; %s', async (_name, yes, path, written) => {
    bridge.handle('dialog.ask', () => yes);
    bridge.handle('dialog.save', () => path);
    bridge.handle('get_save_path', () => '/x.txt');
    await h.mount();
    await translate('One.', 'Two.');
    await user.click(closeButton());
    expect(bridge.invoked('dialog.ask')).toEqual([
      {
        message: 'You have unsaved translation history. Do you want to save before closing?',
        title: 'Unsaved Changes',
        kind: 'warning',
        okLabel: 'Yes',
        cancelLabel: 'No',
      },
    ]);
    expect(bridge.invoked('save_translations_raw')).toEqual(written);
    expect(bridge.names()).not.toContain('read_file_content');
    expect(bridge.names()).toContain('restart_app');
  });

  it('stays open and says so when saving fails', async () => {
    bridge.handle('dialog.ask', () => true);
    bridge.handle('dialog.save', () => '/x.txt');
    bridge.handle('save_translations_raw', () => {
      throw 'Failed to save: Permission denied';
    });
    await h.mount();
    await translate('One.');
    await user.click(closeButton());
    expect(messages()).toEqual(['Failed to save: Permission denied']);
    expect(bridge.names()).not.toContain('restart_app');
  });

  it('a close request of the system ends at once, falling back to destroying the window', async () => {
    bridge.handle('restart_app', () => {
      throw 'no';
    });
    await h.mount();
    await translate('One.');
    bridge.emit('window-close-requested', null);
    await bridge.flush();
    expect(bridge.names()).not.toContain('dialog.ask');
    expect(bridge.names().filter((n) => n === 'restart_app' || n === 'window.destroy')).toEqual([
      'restart_app',
      'window.destroy',
      'window.destroy',
    ]);
  });
});
