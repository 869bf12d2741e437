import { act, render, renderHook, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeBridge, deferred, installFakeBridge } from '../../test/fakeBridge';
import { AppPicker, InputModeSelector, MicPicker } from './SourcePickers';
import { micLabel } from './micLabel';
import { useAudioSources } from './useAudioSources';

const apps = [
  { pid: 4242, name: 'firefox', icon: '🌐', path: '/usr/lib/firefox/firefox', role: 'browser' },
  { pid: 77, name: '<b>zoom</b>', icon: '📞', path: '/opt/zoom', role: 'call' },
];

describe('micLabel', () => {
  it.each([
    ['Microphone (USB Audio)', '(USB Audio)'],
    ['Microphone', ''],
    ['Built-in MICROPHONE array', 'Built-in  array'],
    ['Headset microphone', 'Headset'],
    ['Line In', 'Line In'],
  ])('%j → %j', (name, label) => {
    expect(micLabel(name)).toBe(label);
  });
});

describe('source polling', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge();
  });
  afterEach(() => {
    bridge.uninstall();
    vi.useRealTimers();
  });

  async function advance(ms: number) {
    await act(async () => {
      vi.advanceTimersByTime(ms);
    });
    await bridge.flush();
  }

  it('polls applications then microphones every 5 s after the previous poll finished', async () => {
    const slowApps = deferred<unknown>();
    bridge.handle('get_app_audio_sessions', () => slowApps.promise);
    bridge.handle('get_mic_devices', () => [{ id: 'Mic A', name: 'Mic A' }]);
    const { result } = renderHook(() => useAudioSources());

    await advance(4999);
    expect(bridge.calls).toEqual([]);
    expect(result.current.appsLoading).toBe(true);

    await advance(1);
    expect(bridge.names()).toEqual(['get_app_audio_sessions']);

    // The application answer takes 3 s; microphones wait for it.
    await advance(3000);
    expect(bridge.names()).toEqual(['get_app_audio_sessions']);
    await act(async () => slowApps.resolve(apps));
    await bridge.flush();
    expect(bridge.names()).toEqual(['get_app_audio_sessions', 'get_mic_devices']);
    expect(result.current.apps).toEqual(apps);
    expect(result.current.mics).toEqual([{ id: 'Mic A', name: 'Mic A' }]);
    expect(result.current.appsLoading).toBe(false);

    bridge.handle('get_app_audio_sessions', () => []);
    await advance(4999);
    expect(bridge.calls).toHaveLength(2);
    await advance(1);
    expect(bridge.names()).toEqual([
      'get_app_audio_sessions',
      'get_mic_devices',
      'get_app_audio_sessions',
      'get_mic_devices',
    ]);
    expect(result.current.apps).toEqual([]);
  });

  it('keeps the last lists when a poll fails, ends loading, and polls again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.handle('get_app_audio_sessions', () => apps);
    bridge.handle('get_mic_devices', () => [{ id: 'Mic A', name: 'Mic A' }]);
    const { result } = renderHook(() => useAudioSources());
    await advance(5000);

    bridge.handle('get_app_audio_sessions', () => {
      throw 'enumeration failed';
    });
    bridge.handle('get_mic_devices', () => ({ not: 'a list' }));
    await advance(5000);
    expect(result.current.apps).toEqual(apps);
    expect(result.current.mics).toEqual([{ id: 'Mic A', name: 'Mic A' }]);
    expect(error).toHaveBeenCalledWith('Failed to load app sessions:', 'enumeration failed');
    expect(error.mock.calls.some((c) => c[0] === 'Failed to load mic devices:')).toBe(true);

    await advance(5000);
    expect(bridge.invoked('get_app_audio_sessions')).toHaveLength(3);
  });

  it('ends loading when the first application poll fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.handle('get_app_audio_sessions', () => {
      throw 'x';
    });
    const { result } = renderHook(() => useAudioSources());
    await advance(5000);
    expect(result.current.appsLoading).toBe(false);
    expect(result.current.apps).toEqual([]);
  });

  it('stops polling when unmounted', async () => {
    const { unmount } = renderHook(() => useAudioSources());
    unmount();
    await advance(20000);
    expect(bridge.calls).toEqual([]);
  });
});

describe('pickers', () => {
  it('switches the input mode from either label', async () => {
    const onChange = vi.fn();
    render(<InputModeSelector inputMode="Application" onChange={onChange} />);
    expect(screen.getByRole('radio', { name: 'from Application' })).toBeChecked();
    expect(screen.getByText('from Application').closest('label')).toHaveClass('mode-option', 'selected');
    expect(screen.getByText('from Microphone').closest('label')).not.toHaveClass('selected');

    await userEvent.click(screen.getByText('from Microphone'));
    expect(onChange).toHaveBeenCalledWith('Microphone');
  });

  it.each([
    ['while loading', true, [], 'Loading...'],
    ['with no applications', false, [], 'No running apps detected'],
    ['with applications', false, apps, 'Select an application...'],
  ])('reads the first entry %s', (_name, loading, list, text) => {
    render(<AppPicker apps={list} loading={loading} selectedPid={null} onSelect={() => {}} />);
    const first = screen.getAllByRole('option')[0];
    expect(first).toHaveTextContent(text);
    expect(first).toBeDisabled();
  });

  it('lists applications as text and chooses one by process id', async () => {
    const onSelect = vi.fn();
    render(<AppPicker apps={apps} loading={false} selectedPid={null} onSelect={onSelect} />);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Select an application...',
      '🌐 firefox',
      '📞 <b>zoom</b>',
    ]);
    expect(screen.getByRole('combobox', { name: 'Application' })).toHaveValue('');

    await userEvent.selectOptions(screen.getByRole('combobox'), '77');
    expect(onSelect).toHaveBeenCalledWith(77);
  });

  it('shows the first application while the stored id is not listed', () => {
    render(<AppPicker apps={apps} loading={false} selectedPid={999} onSelect={() => {}} />);
    expect(screen.getByRole('option', { name: '🌐 firefox' })).toHaveProperty('selected', true);
  });

  it('lists microphones with their cleaned names and chooses by id', async () => {
    const onSelect = vi.fn();
    const mics = [
      { id: 'Microphone (USB Audio)', name: 'Microphone (USB Audio)' },
      { id: 'Headset Microphone', name: 'Headset Microphone' },
    ];
    render(<MicPicker mics={mics} selectedMic="default" onSelect={onSelect} />);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['(USB Audio)', 'Headset']);

    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Microphone' }), 'Headset Microphone');
    expect(onSelect).toHaveBeenCalledWith('Headset Microphone');
  });
});
