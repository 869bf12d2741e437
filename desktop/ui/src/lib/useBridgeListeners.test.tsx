import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeBridge, installFakeBridge } from '../test/fakeBridge';
import { appWindow } from './shell';
import { useBridgeListeners } from './useBridgeListeners';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => bridge.uninstall());

describe('useBridgeListeners', () => {
  it('delivers to the newest handler while mounted and to none after unmounting', async () => {
    const seen: string[] = [];
    const { rerender, unmount } = renderHook(({ tag }) =>
      useBridgeListeners({
        'engine-state': (e) => seen.push(`${tag}:${e.payload}`),
        'stt-stopped': () => seen.push('stt'),
      }),
      { initialProps: { tag: 'first' } },
    );
    await bridge.flush();

    bridge.emit('engine-state', 'Connecting');
    rerender({ tag: 'second' });
    bridge.emit('engine-state', 'Streaming');
    bridge.emit('stt-stopped', null);
    expect(seen).toEqual(['first:Connecting', 'second:Streaming', 'stt']);

    unmount();
    await bridge.flush();
    bridge.emit('engine-state', 'Idle');
    bridge.emit('stt-stopped', null);
    expect(seen).toHaveLength(3);
  });

  it('removes a registration that completes after unmounting', async () => {
    const handler = vi.fn();
    const { unmount } = renderHook(() => useBridgeListeners({ 'update-progress': handler }));
    unmount(); // before the registration's answer was handled
    await bridge.flush();
    bridge.emit('update-progress', { downloaded: 1, total: 2, status: 'downloading' });
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('close request', () => {
  it("holds the system's close from the first handler until the last one is removed", async () => {
    const first = await appWindow.onCloseRequested(() => {});
    const second = await appWindow.onCloseRequested(() => {});
    expect(bridge.invoked('window.interceptClose')).toEqual([{ enabled: true }]);

    first();
    first();
    await bridge.flush();
    expect(bridge.invoked('window.interceptClose')).toEqual([{ enabled: true }]);
    second();
    await bridge.flush();
    expect(bridge.invoked('window.interceptClose')).toEqual([{ enabled: true }, { enabled: false }]);
  });

  it('still registers the handler when the shell refuses the hold', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.handle('window.interceptClose', () => {
      throw 'Shell operation window.interceptClose is not permitted';
    });
    const handler = vi.fn();
    const off = await appWindow.onCloseRequested(handler);
    expect(error).toHaveBeenCalledWith(
      'Failed to hold the window close:',
      'Shell operation window.interceptClose is not permitted',
    );
    bridge.emit('window-close-requested', null);
    await bridge.flush();
    expect(handler).toHaveBeenCalledTimes(1);
    off();
  });

  it('runs the handler to its end, then destroys the window, also when the handler fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const order: string[] = [];
    bridge.handle('window.destroy', () => {
      order.push('destroy');
    });
    const off = await appWindow.onCloseRequested(async () => {
      await Promise.resolve();
      order.push('handler');
      throw 'save failed';
    });

    bridge.emit('window-close-requested', null);
    await bridge.flush();
    expect(order).toEqual(['handler', 'destroy']);

    off();
    bridge.emit('window-close-requested', null);
    await bridge.flush();
    expect(order).toEqual(['handler', 'destroy']);
  });
});
