import { fireEvent, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import type { FakeBridge } from '../../test/fakeBridge';
import { mainWindowHarness } from '../../test/mainWindowHarness';
import { type AppConfig, defaultConfig } from '../settings/config';
import { semitoneText, tonalityText } from './VoiceToneDialog';

const h = mainWindowHarness();
let bridge: FakeBridge;
beforeEach(() => {
  bridge = h.bridge;
});

const openButton = () => screen.queryByRole('button', { name: 'Voice & Tone Settings' });
const dialog = () => screen.getByRole('dialog', { name: 'Voice & Tone' });
const savedConfigs = () => bridge.invoked('save_config').map((a) => a.config as AppConfig);

describe('value texts', () => {
  it.each([
    [0, '0st'],
    [-0.5, '-0.5st'],
    [4, '+4st'],
    [-12, '-12st'],
    [2.5, '+2.5st'],
  ])('semitones %d read %s', (value, text) => {
    expect(semitoneText(value)).toBe(text);
  });

  it.each([
    [0.05, '5%'],
    [1, '100%'],
    [0.5, '50%'],
  ])('tonality %d reads %s', (value, text) => {
    expect(tonalityText(value)).toBe(text);
  });
});

describe('VoiceToneDialog', () => {
  it('turns the stretch on when opened, and stores it even without a slider moved', async () => {
    await h.mount({ config: { ...defaultConfig, stretch_enabled: false } });
    await h.user.click(openButton()!);
    expect(bridge.invoked('set_stretch_enabled').at(-1)).toEqual({ enabled: true });
    expect(within(dialog()).getByRole('checkbox')).toBeChecked();
    expect(within(dialog()).getByRole('checkbox')).toBeDisabled();
    await h.user.click(within(dialog()).getByRole('button', { name: 'Done' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await h.advance(500);
    expect(savedConfigs().at(-1)?.stretch_enabled).toBe(true);
  });

  it.each([
    ['Tone', '-11.5', 'set_stretch_semitones', { semitones: -11.5 }, '-11.5st', 'stretch_semitones'],
    ['Formant', '2', 'set_stretch_formant', { semitones: 2 }, '+2st', 'stretch_formant'],
    ['Tonality', '0.25', 'set_stretch_tonality', { tonality: 0.25 }, '25%', 'stretch_tonality'],
  ])('%s sends the stretch switch, then its value, and stores it', async (label, value, command, args, text, key) => {
    await h.mount();
    await h.user.click(openButton()!);
    const calls = bridge.calls.length;
    fireEvent.change(within(dialog()).getByRole('slider', { name: label }), { target: { value } });
    await bridge.flush();
    expect(bridge.calls.slice(calls).map((c) => [c.name, c.args])).toEqual([
      ['set_stretch_enabled', { enabled: true }],
      [command, args],
    ]);
    expect(within(dialog()).getByText(text)).toHaveClass('stretch-value');
    await h.advance(500);
    expect(savedConfigs().at(-1)?.[key as keyof AppConfig]).toBe(Number(value));
  });

  it('shows a stored value outside the range as text and closes from the backdrop', async () => {
    await h.mount({ config: { ...defaultConfig, stretch_semitones: -20 } });
    await h.user.click(openButton()!);
    expect(within(dialog()).getByText('-20st')).toBeInTheDocument();
    await h.user.click(dialog().parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('cannot be opened in agent mode', async () => {
    await h.mount({ config: { ...defaultConfig, app_mode: 'agent' } });
    expect(openButton()).toBeNull();
  });
});
