import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeBridge, deferred, installFakeBridge } from '../../test/fakeBridge';
import { PLAYER_COMMANDS } from '../../test/playerCommands';
import { type AppConfig, defaultConfig } from './config';
import { CONFIG_FLUSH_LIMIT_MS, useSettingsCycle } from './useSettingsCycle';

const stored: AppConfig = {
  ...defaultConfig,
  theme: 'ocean',
  volume: 0.4,
  speed: 1,
  stretch_enabled: false,
  stretch_semitones: 3,
  stretch_formant: 2,
  stretch_tonality: 0.25,
  target_lang: 'de',
  voice: 'Kore',
  font_color: '#123456',
};


let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.style.removeProperty('--history-text-color');
});

async function mount(config: unknown = defaultConfig) {
  bridge.handle('load_config', () => config);
  const hook = renderHook(() => useSettingsCycle());
  await bridge.flush();
  return hook;
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await bridge.flush();
}

describe('settings cycle', () => {
  it('applies a loaded configuration to the page and pushes it to the player in order', async () => {
    const { result } = await mount(stored);

    expect(result.current.config).toEqual(stored);
    expect(document.documentElement.dataset.theme).toBe('ocean');
    expect(document.documentElement.style.getPropertyValue('--history-text-color')).toBe('#123456');
    expect(bridge.names().filter((n) => PLAYER_COMMANDS.includes(n))).toEqual(PLAYER_COMMANDS);
    expect(bridge.calls.filter((c) => PLAYER_COMMANDS.includes(c.name)).map((c) => c.args)).toEqual([
      { volume: 0.4 },
      { speed: 1 },
      { enabled: false },
      { semitones: 3 },
      { semitones: 2 },
      { tonality: 0.25 },
    ]);

    // The loaded values differ from the defaults: the page writes them back once.
    await advance(500);
    expect(bridge.invoked('save_config')).toEqual([{ config: stored }]);
  });

  it('pushes the defaults in order, reporting each failure with its own text', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const name of PLAYER_COMMANDS) bridge.handle(name, () => { throw 'no player'; });
    const { result } = await mount();
    bridge.calls.length = 0;

    act(() => result.current.pushDefaultsToPlayer());
    await bridge.flush();

    expect(bridge.calls.map((c) => [c.name, c.args])).toEqual([
      ['set_volume', { volume: 1 }],
      ['set_audio_speed', { speed: 0.51 }],
      ['set_stretch_enabled', { enabled: true }],
      ['set_stretch_semitones', { semitones: -12 }],
      ['set_stretch_formant', { semitones: -1 }],
      ['set_stretch_tonality', { tonality: 0.5 }],
    ]);
    expect(error.mock.calls.map((c) => c[0])).toEqual([
      'Failed to apply saved volume:',
      'Failed to apply saved speed:',
      'Failed to apply stretch enabled:',
      'Failed to apply stretch semitones:',
      'Failed to apply stretch formant:',
      'Failed to apply stretch tonality:',
    ]);
  });

  it('saves nothing when the stored configuration equals the defaults', async () => {
    await mount(defaultConfig);
    await advance(5000);
    expect(bridge.invoked('save_config')).toEqual([]);
  });

  it('replaces the input mode of a stored agent configuration and saves that', async () => {
    const { result } = await mount({ ...defaultConfig, app_mode: 'agent', input_mode: 'Application' });
    expect(result.current.config.input_mode).toBe('Microphone');
    await advance(499);
    expect(bridge.invoked('save_config')).toEqual([]);
    await advance(1);
    expect(bridge.invoked('save_config')).toEqual([
      { config: { ...defaultConfig, app_mode: 'agent', input_mode: 'Microphone' } },
    ]);
  });

  it('keeps a stored microphone input mode in translate mode, and switching modes moves it', async () => {
    const { result } = await mount({ ...defaultConfig, input_mode: 'Microphone' });
    expect(result.current.config.input_mode).toBe('Microphone');
    act(() => result.current.setSetting('app_mode', 'agent'));
    act(() => result.current.setSetting('app_mode', 'translate'));
    expect(result.current.config.input_mode).toBe('Application');
  });

  it('sends one save 500 ms after the last of changes made 200 ms apart, carrying all of them', async () => {
    const { result } = await mount();
    act(() => result.current.setSetting('volume', 0.3));
    await advance(200);
    act(() => result.current.setSetting('target_lang', 'fr'));
    await advance(200);
    act(() => result.current.setSetting('font_size', 18));
    await advance(499);
    expect(bridge.invoked('save_config')).toEqual([]);
    await advance(1);
    expect(bridge.invoked('save_config')).toEqual([
      { config: { ...defaultConfig, volume: 0.3, target_lang: 'fr', font_size: 18 } },
    ]);
  });

  it('keeps unknown keys of the loaded configuration in what it saves', async () => {
    const { result } = await mount({ ...defaultConfig, future_key: 'kept' });
    act(() => result.current.setSetting('voice', 'Charon'));
    await advance(500);
    expect(bridge.invoked('save_config')).toEqual([{ config: { ...defaultConfig, future_key: 'kept', voice: 'Charon' } }]);
  });

  it('overwrites a change made before the load answered and does not save it', async () => {
    const pending = deferred<unknown>();
    bridge.handle('load_config', () => pending.promise);
    const { result } = renderHook(() => useSettingsCycle());
    act(() => result.current.setSetting('target_lang', 'ja'));
    await advance(1000);
    expect(bridge.invoked('save_config')).toEqual([]);

    pending.resolve({ ...defaultConfig });
    await bridge.flush();
    expect(result.current.config.target_lang).toBe('vi');
    await advance(500);
    // The loaded value replaced the early change: written back as the page now holds it.
    expect(bridge.invoked('save_config')).toEqual([{ config: defaultConfig }]);
  });

  it('keeps the defaults when the load fails and saves the next change', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.handle('load_config', () => {
      throw 'boom';
    });
    const { result } = renderHook(() => useSettingsCycle());
    await bridge.flush();
    expect(error).toHaveBeenCalledWith('[CONFIG] Load failed:', 'boom');
    expect(result.current.config).toEqual(defaultConfig);

    act(() => result.current.setSetting('theme', 'forest'));
    await advance(500);
    expect(bridge.invoked('save_config')).toEqual([{ config: { ...defaultConfig, theme: 'forest' } }]);
  });

  it('goes on after a refused save', async () => {
    bridge.handle('save_config', () => {
      throw 'Failed to save: read-only';
    });
    const { result } = await mount();
    act(() => result.current.setSetting('speed', 1.2));
    await advance(500);
    act(() => result.current.setSetting('speed', 1.3));
    await advance(500);
    expect(bridge.invoked('save_config').map((a) => (a.config as AppConfig).speed)).toEqual([1.2, 1.3]);
  });

  it('removes the history text colour when the font colour is emptied', async () => {
    const { result } = await mount();
    expect(document.documentElement.style.getPropertyValue('--history-text-color')).toBe('#000000');
    act(() => result.current.setSetting('font_color', ''));
    expect(document.documentElement.style.getPropertyValue('--history-text-color')).toBe('');
  });
});

describe('volume fade-in', () => {
  it('never writes the lowered volume, and saves the full volume after the fade', async () => {
    const { result } = await mount({ ...defaultConfig, volume: 0.8 });
    await advance(500);
    bridge.calls.length = 0;

    // A save is pending when the fade starts and fires while the volume is lowered.
    act(() => result.current.setSetting('target_lang', 'fr'));
    act(() => {
      result.current.suspendConfigSave(0.8);
      result.current.setSetting('volume', 0);
    });
    await advance(300);
    act(() => result.current.setSetting('volume', 0.4));
    await advance(300);
    expect(bridge.invoked('save_config')).toEqual([{ config: { ...defaultConfig, target_lang: 'fr', volume: 0.8 } }]);

    // Changes during the fade schedule nothing of their own.
    await advance(2000);
    expect(bridge.invoked('save_config')).toHaveLength(1);

    act(() => {
      result.current.resumeConfigSave();
      result.current.setSetting('volume', 0.8);
    });
    await advance(500);
    expect(bridge.invoked('save_config')).toHaveLength(2);
    expect((bridge.invoked('save_config')[1].config as AppConfig).volume).toBe(0.8);
  });
});

describe('flush on close', () => {
  it('sends a pending save at once and does not send it again later', async () => {
    const { result } = await mount();
    act(() => result.current.setSetting('voice', 'Aoede'));
    await advance(100);

    await act(() => result.current.flushConfigSave());
    expect(bridge.invoked('save_config')).toEqual([{ config: { ...defaultConfig, voice: 'Aoede' } }]);
    await advance(1000);
    expect(bridge.invoked('save_config')).toHaveLength(1);
  });

  it('sends nothing when no save is pending', async () => {
    const { result } = await mount();
    await act(() => result.current.flushConfigSave());
    expect(bridge.invoked('save_config')).toEqual([]);
  });

  it('gives up waiting for an answer after its time limit', async () => {
    bridge.handle('save_config', () => new Promise(() => {}));
    const { result } = await mount();
    act(() => result.current.setSetting('voice', 'Aoede'));
    let done = false;
    act(() => {
      result.current.flushConfigSave().then(() => {
        done = true;
      });
    });
    await advance(CONFIG_FLUSH_LIMIT_MS - 1);
    expect(done).toBe(false);
    await advance(1);
    expect(done).toBe(true);
  });
});
