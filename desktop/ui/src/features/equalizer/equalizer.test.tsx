import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBridge } from '../../test/fakeBridge';
import { mainWindowHarness } from '../../test/mainWindowHarness';
import { effectSetters, gainAtPointer } from './eqTables';

const h = mainWindowHarness();
let bridge: FakeBridge;
beforeEach(() => {
  bridge = h.bridge;
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
});

// What eq_load_advanced_settings answers without a stored file.
const STORED_DEFAULTS = {
  denoiser_enabled: false,
  denoiser_threshold: -50,
  spectral_enabled: false,
  spectral_amount: 0.3,
  spectral_freq: 8000,
  breath_enabled: false,
  breath_amount: 0.5,
  noise_gate_enabled: false,
  noise_gate_threshold: -40,
  noise_gate_release: 50,
  compressor_enabled: false,
  compressor_threshold: -20,
  compressor_ratio: 2,
  compressor_attack: 10,
  compressor_release: 80,
  exciter_enabled: false,
  exciter_amount: 0.3,
  limiter_enabled: true,
  limiter_threshold: -1,
  limiter_release: 10,
  loudness_enabled: false,
  loudness_target: -16,
};
const SETTERS = effectSetters.map((s) => s.command);
const ZEROS = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
const BASS = [6, 5, 3, 0, 0, 0, 0, 0, 0, 0];

const dialog = () => screen.getByRole('dialog', { name: 'Equalizer' });
const inDialog = () => within(dialog());
const band = (label: string) => inDialog().getByRole('slider', { name: `${label} Hz` });
const gainOf = (label: string) => Number(band(label).getAttribute('aria-valuenow'));

async function open(stored: unknown = null, advanced: unknown = STORED_DEFAULTS) {
  bridge.handle('eq_load_settings', () => stored);
  bridge.handle('eq_load_advanced_settings', () => advanced);
  await h.mount();
  await h.user.click(screen.getByRole('button', { name: 'Equalizer' }));
  await bridge.flush();
  bridge.calls.length = 0;
}

async function key(label: string, keyName: string, shiftKey = false) {
  fireEvent.keyDown(band(label), { key: keyName, shiftKey });
  await bridge.flush();
}

describe('opening', () => {
  it('without stored files: Flat, switch on, zeros, and the stored default effects all sent', async () => {
    bridge.handle('eq_load_settings', () => null);
    bridge.handle('eq_load_advanced_settings', () => STORED_DEFAULTS);
    await h.mount();
    await h.user.click(screen.getByRole('button', { name: 'Equalizer' }));
    await bridge.flush();
    const sent = bridge.calls.filter((c) => c.name.startsWith('eq_') || SETTERS.includes(c.name));
    expect(sent.map((c) => c.name)).toEqual([
      'eq_load_settings',
      'eq_set_enabled',
      'eq_set_all_gains',
      'eq_load_advanced_settings',
      ...SETTERS,
    ]);
    expect(bridge.invoked('eq_set_enabled')).toEqual([{ enabled: true }]);
    expect(bridge.invoked('eq_set_all_gains')).toEqual([{ gains: ZEROS }]);
    expect(bridge.invoked('spectral_enhancer_set_enabled')).toEqual([{ enabled: false }]);
    expect(bridge.invoked('spectral_enhancer_set_amount')).toEqual([{ amount: 0.3 }]);
    expect(bridge.invoked('spectral_enhancer_set_frequency')).toEqual([{ freq: 8000 }]);
    expect(inDialog().getByRole('button', { name: 'Flat', pressed: true })).toBeInTheDocument();
    expect(inDialog().getByRole('switch', { name: 'Equalizer switch' })).toHaveAttribute('aria-checked', 'true');
  });

  it('with stored presets: shows and applies the stored Flat curve and keeps unknown presets', async () => {
    const flat = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10];
    const mine = [1, 1, 1, 1, 1, 1, 1, 1, 1, 1];
    await open([BASS, false, [['flat', flat], ['bass', ZEROS], ['mine', mine]]]);
    expect(gainOf('16K')).toBe(10);
    await h.user.click(inDialog().getByRole('button', { name: 'Bass' }));
    expect(gainOf('31')).toBe(0);
    expect(bridge.invoked('eq_save_settings')).toEqual([
      {
        gains: ZEROS,
        enabled: false,
        presetCustom: [
          ['flat', flat],
          ['bass', ZEROS],
          ['treble', [0, 0, 0, 0, 0, 0, 2, 4, 5, 6]],
          ['vocal', [-2, -1, 0, 3, 4, 3, 2, 0, -1, -2]],
          ['speech', [-3, -2, 0, 2, 3, 2, 1, 0, 0, 0]],
          ['mine', mine],
        ],
      },
    ]);
  });

  it('with stored presets: the opening applied the Flat curve and the stored switch', async () => {
    const flat = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10];
    bridge.handle('eq_load_settings', () => [BASS, false, [['flat', flat]]]);
    await h.mount();
    await h.user.click(screen.getByRole('button', { name: 'Equalizer' }));
    await bridge.flush();
    expect(bridge.invoked('eq_set_enabled')).toEqual([{ enabled: false }]);
    expect(bridge.invoked('eq_set_all_gains')).toEqual([{ gains: flat }]);
  });

  it('with an empty preset list: Flat shows and applies the stored gains', async () => {
    bridge.handle('eq_load_settings', () => [BASS, true, []]);
    await h.mount();
    await h.user.click(screen.getByRole('button', { name: 'Equalizer' }));
    await bridge.flush();
    expect(bridge.invoked('eq_set_all_gains')).toEqual([{ gains: BASS }]);
    expect(gainOf('31')).toBe(6);
  });

  it('keeps its start values when the loads fail, and sends no effect setter', async () => {
    const fail = () => {
      throw 'unreadable';
    };
    bridge.handle('eq_load_settings', fail);
    bridge.handle('eq_load_advanced_settings', fail);
    await h.mount();
    await h.user.click(screen.getByRole('button', { name: 'Equalizer' }));
    await bridge.flush();
    expect(bridge.names().filter((n) => SETTERS.includes(n) || n.startsWith('eq_set'))).toEqual([]);
    await h.user.click(inDialog().getByRole('tab', { name: 'Audio Effects' }));
    expect(inDialog().getByRole('switch', { name: 'Spectral Enhancer' })).toHaveAttribute('aria-checked', 'true');
    expect(inDialog().getByText('0.12')).toBeInTheDocument();
  });
});

describe('bands', () => {
  it.each([
    [100, 100, 140, 12],
    [240, 100, 140, -12],
    [170, 100, 140, 0],
    [90, 100, 140, 12],
    [165, 100, 140, 1],
    // On a 240 px track from 0 every 10 px is 1 dB: halves between two steps round up.
    [117.5, 0, 240, 0.5],
    [122.5, 0, 240, 0],
    [127.5, 0, 240, -0.5],
  ])('a pointer at y=%d on a track at %d, %d high, gives %d dB', (y, top, height, gain) => {
    expect(gainAtPointer(y, top, height)).toBe(gain);
  });

  it('follows a drag in 0.5 dB steps and saves 200 ms after the bands rest', async () => {
    // jsdom has no pointer events: mouse events with a pointer id stand in for them.
    vi.stubGlobal(
      'PointerEvent',
      class extends MouseEvent {
        pointerId: number;
        constructor(type: string, init: PointerEventInit = {}) {
          super(type, init);
          this.pointerId = init.pointerId ?? 0;
        }
      },
    );
    await open();
    vi.spyOn(band('1K'), 'getBoundingClientRect').mockReturnValue({ top: 100, height: 140 } as DOMRect);
    fireEvent.pointerDown(band('1K'), { clientY: 100, pointerId: 1 });
    expect(gainOf('1K')).toBe(12);
    expect(inDialog().getByText('+12.0')).toBeInTheDocument();
    fireEvent.pointerMove(band('1K'), { clientY: 101, pointerId: 1 });
    expect(gainOf('1K')).toBe(12);
    fireEvent.pointerMove(band('1K'), { clientY: 200, pointerId: 1 });
    fireEvent.pointerUp(band('1K'), { clientY: 200, pointerId: 1 });
    expect(gainOf('1K')).toBe(-5);
    await h.advance(199);
    expect(bridge.invoked('eq_save_settings')).toEqual([]);
    await h.advance(1);
    expect(bridge.invoked('eq_save_settings')).toHaveLength(1);
    expect(bridge.invoked('eq_save_settings')[0].gains).toEqual([0, 0, 0, 0, 0, -5, 0, 0, 0, 0]);
    expect(bridge.names()).toEqual(['eq_save_settings', 'eq_set_all_gains', 'eq_set_enabled']);
    // A move after the release changes nothing.
    fireEvent.pointerMove(band('1K'), { clientY: 100, pointerId: 1 });
    expect(gainOf('1K')).toBe(-5);
  });

  it.each([
    ['ArrowUp', false, 0, 1],
    ['ArrowUp', true, 0, 0.5],
    ['ArrowDown', false, 0, -1],
    ['Home', false, 0, 12],
    ['End', false, 0, -12],
    ['Enter', false, 6, 0],
    [' ', false, 6, 0],
    ['ArrowUp', false, 12, 12],
  ])('%s (shift %s) from %d gives %d and a save', async (keyName, shift, from, to) => {
    await open();
    if (from === 12) await key('31', 'Home');
    if (from === 6) await h.user.click(inDialog().getByRole('button', { name: 'Bass' }));
    bridge.calls.length = 0;
    await key('31', keyName, shift);
    expect(gainOf('31')).toBe(to);
    await h.advance(200);
    expect(bridge.invoked('eq_save_settings')).toHaveLength(1);
  });

  it('a double click sets 0 dB; other keys are left alone', async () => {
    await open();
    await key('8K', 'Home');
    fireEvent.doubleClick(band('8K'));
    expect(gainOf('8K')).toBe(0);
    await key('8K', 'a');
    expect(gainOf('8K')).toBe(0);
  });

  it('a switch turned off within 200 ms of a band change is carried by the delayed save', async () => {
    await open();
    await key('125', 'ArrowUp');
    await h.user.click(inDialog().getByRole('switch', { name: 'Equalizer switch' }));
    expect(bridge.invoked('eq_set_enabled')).toEqual([{ enabled: false }]);
    await h.advance(200);
    expect(bridge.invoked('eq_save_settings').map((a) => [a.gains, a.enabled])).toEqual([
      [[0, 0, 1, 0, 0, 0, 0, 0, 0, 0], false],
      [[0, 0, 1, 0, 0, 0, 0, 0, 0, 0], false],
    ]);
  });

  it('Reset with Bass selected zeroes Bass and Flat for good and selects Flat', async () => {
    await open();
    await h.user.click(inDialog().getByRole('button', { name: 'Bass' }));
    await h.user.click(inDialog().getByRole('button', { name: 'Reset' }));
    expect(inDialog().getByRole('button', { name: 'Flat', pressed: true })).toBeInTheDocument();
    const last = bridge.invoked('eq_save_settings').at(-1)!;
    expect(last.gains).toEqual(ZEROS);
    expect((last.presetCustom as [string, number[]][]).slice(0, 2)).toEqual([
      ['flat', ZEROS],
      ['bass', ZEROS],
    ]);
  });
});

describe('effects', () => {
  it('sends each change at once and stores all 22 values 300 ms after the last, even once closed', async () => {
    await open();
    await h.user.click(inDialog().getByRole('tab', { name: 'Audio Effects' }));
    expect(inDialog().queryByRole('slider', { name: 'Compressor Ratio' })).toBeNull();
    await h.user.click(inDialog().getByRole('switch', { name: 'Compressor' }));
    fireEvent.change(inDialog().getByRole('slider', { name: 'Compressor Ratio' }), { target: { value: '4.5' } });
    await bridge.flush();
    expect(inDialog().getByText('4.5:1')).toBeInTheDocument();
    expect(bridge.invoked('compressor_set_enabled')).toEqual([{ enabled: true }]);
    expect(bridge.invoked('compressor_set_ratio')).toEqual([{ ratio: 4.5 }]);

    await h.advance(200);
    await h.user.click(inDialog().getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await h.advance(99);
    expect(bridge.invoked('eq_save_advanced_settings')).toEqual([]);
    await h.advance(1);
    expect(bridge.invoked('eq_save_advanced_settings')).toEqual([
      {
        denoiserEnabled: false,
        denoiserThreshold: -50,
        spectralEnabled: false,
        spectralAmount: 0.3,
        spectralFreq: 8000,
        breathEnabled: false,
        breathAmount: 0.5,
        noiseGateEnabled: false,
        noiseGateThreshold: -40,
        noiseGateRelease: 50,
        compressorEnabled: true,
        compressorThreshold: -20,
        compressorRatio: 4.5,
        compressorAttack: 10,
        compressorRelease: 80,
        exciterEnabled: false,
        exciterAmount: 0.3,
        limiterEnabled: true,
        limiterThreshold: -1,
        limiterRelease: 10,
        loudnessEnabled: false,
        loudnessTarget: -16,
      },
    ]);
  });

  it.each([
    ['Denoiser Threshold', 'denoiser_enabled', '-62.5', '-62 dB'],
    ['Limiter Threshold', 'limiter_enabled', '-2.5', '-2.5 dB'],
    ['Loudness Norm. Target LUFS', 'loudness_enabled', '-20.5', '-20 LUFS'],
    ['Breath Controller Amount', 'breath_enabled', '0.07', '0.07'],
  ])('%s shows %s as %s', async (name, switchKey, value, text) => {
    await open(null, { ...STORED_DEFAULTS, [switchKey]: true });
    await h.user.click(inDialog().getByRole('tab', { name: 'Audio Effects' }));
    fireEvent.change(inDialog().getByRole('slider', { name }), { target: { value } });
    expect(inDialog().getByText(text)).toBeInTheDocument();
  });

  it('Save stores both at once and closes; a pending band save writes the same values again', async () => {
    await open();
    await key('4K', 'ArrowDown');
    await h.user.click(inDialog().getByRole('button', { name: 'Save' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.invoked('eq_save_advanced_settings')).toHaveLength(1);
    await h.advance(200);
    const saves = bridge.invoked('eq_save_settings');
    expect(saves).toHaveLength(2);
    expect(saves[1]).toEqual(saves[0]);
  });
});
