import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type FakeBridge, installFakeBridge } from '../test/fakeBridge';
import { appWindow, ask, handleDragRegionMouseDown, openUrl, save } from './shell';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => bridge.uninstall());

describe('shell operations', () => {
  it('sends window operations as shell messages, not as commands', async () => {
    await appWindow.minimize();
    await appWindow.show();
    await appWindow.destroy();
    expect(bridge.calls).toEqual([
      { kind: 'shell', name: 'window.minimize', args: {} },
      { kind: 'shell', name: 'window.show', args: {} },
      { kind: 'shell', name: 'window.destroy', args: {} },
    ]);
  });

  it.each([
    [true, true],
    [false, false],
    ['yes', false],
    [null, false],
  ])('ask answers %j from the shell as %s', async (answer, expected) => {
    bridge.handle('dialog.ask', () => answer);
    const options = { title: 'Unsaved Changes', kind: 'warning' as const, okLabel: 'Yes', cancelLabel: 'No' };
    await expect(ask('Save first?', options)).resolves.toBe(expected);
    expect(bridge.invoked('dialog.ask')).toEqual([{ message: 'Save first?', ...options }]);
  });

  it.each([
    ['/home/u/history.txt', '/home/u/history.txt'],
    [null, null],
    [42, null],
  ])('save answers %j from the shell as %j', async (answer, expected) => {
    bridge.handle('dialog.save', () => answer);
    const options = { defaultPath: 'history.txt', filters: [{ name: 'Text Files', extensions: ['txt'] }] };
    await expect(save(options)).resolves.toBe(expected);
    expect(bridge.invoked('dialog.save')).toEqual([options]);
  });

  it('passes a refusal of the shell through as the rejection text', async () => {
    bridge.handle('shell.open', () => {
      throw 'Not allowed: file:///etc/passwd';
    });
    await expect(openUrl('file:///etc/passwd')).rejects.toBe('Not allowed: file:///etc/passwd');
    expect(bridge.invoked('shell.open')).toEqual([{ url: 'file:///etc/passwd' }]);
  });
});

describe('drag region', () => {
  function renderRegion() {
    render(
      <div data-testid="region" onMouseDown={handleDragRegionMouseDown}>
        <img alt="" data-testid="child" />
      </div>,
    );
  }

  it.each([
    ['a left press on the region starts a move', 'region', { button: 0, detail: 1 }, ['window.startDragging']],
    ['a double press toggles maximize', 'region', { button: 0, detail: 2 }, ['window.toggleMaximize']],
    ['a press on a child does nothing', 'child', { button: 0, detail: 1 }, []],
    ['a right press does nothing', 'region', { button: 2, detail: 1 }, []],
  ])('%s', async (_name, target, init, expected) => {
    renderRegion();
    fireEvent.mouseDown(screen.getByTestId(target), init);
    await bridge.flush();
    expect(bridge.names()).toEqual(expected);
  });
});
