// MainWindow under the fake bridge and fake timers, for the window's behaviour tests.
//
//   const h = mainWindowHarness();            // at the top of a test file
//   await h.mount({ config: { ...defaultConfig, volume: 0.8 } });
//   await h.user.click(button); await h.advance(2000); h.bridge.emit('engine-state', 'Idle');
import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { MainWindow } from '../app/MainWindow';
import { defaultConfig } from '../features/settings/config';
import { type FakeBridge, installFakeBridge } from './fakeBridge';

/** A key of the account server's form. */
export const KEY = 'qn_live_' + 'k'.repeat(43);

export interface MountOptions {
  /** The stored account key; null when the store holds none. */
  key?: string | null;
  config?: unknown;
}

export interface Harness {
  /** The fake native side of the running test. */
  readonly bridge: FakeBridge;
  mount(options?: MountOptions): Promise<ReturnType<typeof render>>;
  /** Moves the fake clock on and lets the answers that fall due run. */
  advance(ms: number): Promise<void>;
  /** Synchronous events keep the fake clock in the test's hands (user-event waits on timers). */
  user: {
    click(element: Element): Promise<void>;
    type(element: Element, text: string): Promise<void>;
    clear(element: Element): Promise<void>;
    selectOptions(element: Element, value: string): Promise<void>;
  };
}

export function mainWindowHarness(): Harness {
  let bridge: FakeBridge;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    bridge = installFakeBridge();
    bridge.handle('get_app_audio_sessions', () => []);
    bridge.handle('get_mic_devices', () => []);
  });
  afterEach(() => {
    bridge.uninstall();
    vi.useRealTimers();
    document.documentElement.removeAttribute('data-theme');
    document.documentElement.removeAttribute('style');
  });

  const harness: Harness = {
    get bridge() {
      return bridge;
    },
    async mount({ key = KEY, config = defaultConfig as unknown } = {}) {
      bridge.handle('get_secure_setting', () => {
        if (key === null) throw 'Credential not found: no entry';
        return key;
      });
      bridge.handle('load_config', () => config);
      const view = render(<MainWindow />);
      await bridge.flush();
      return view;
    },
    async advance(ms) {
      await act(async () => {
        vi.advanceTimersByTime(ms);
      });
      await bridge.flush();
    },
    user: {
      async click(element) {
        fireEvent.mouseDown(element);
        fireEvent.mouseUp(element);
        fireEvent.click(element);
        await bridge.flush();
      },
      async type(element, text) {
        fireEvent.mouseDown(element);
        fireEvent.change(element, { target: { value: (element as HTMLInputElement).value + text } });
        await bridge.flush();
      },
      async clear(element) {
        fireEvent.change(element, { target: { value: '' } });
        await bridge.flush();
      },
      async selectOptions(element, value) {
        fireEvent.change(element, { target: { value } });
        await bridge.flush();
      },
    },
  };
  return harness;
}
