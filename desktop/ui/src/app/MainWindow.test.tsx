import { act, fireEvent, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeBridge, deferred } from '../test/fakeBridge';
import { type AppConfig, defaultConfig } from '../features/settings/config';
import { KEY, mainWindowHarness } from '../test/mainWindowHarness';
import { PLAYER_COMMANDS } from '../test/playerCommands';

const h = mainWindowHarness();
const { mount, advance, user } = h;
let bridge: FakeBridge;
beforeEach(() => {
  bridge = h.bridge;
});

const savedConfigs = () => bridge.invoked('save_config').map((a) => a.config as AppConfig);
const mainView = () => screen.queryByRole('button', { name: 'Real-Time Voice Translation' });

describe('mount', () => {
  it('loads the key and the settings, holds the close, shows the window, then pushes defaults before loaded values', async () => {
    await mount({ config: { ...defaultConfig, volume: 0.3, speed: 1.5 } });
    const names = bridge.names().filter((n) => !n.startsWith('get_app') && n !== 'get_mic_devices');
    expect(names).toEqual([
      'check_for_update',
      'get_secure_setting',
      'load_config',
      'window.show',
      ...PLAYER_COMMANDS,
      'window.interceptClose',
      ...PLAYER_COMMANDS,
    ]);
    expect(bridge.invoked('window.interceptClose')).toEqual([{ enabled: true }]);
    expect(bridge.invoked('set_volume')).toEqual([{ volume: 1 }, { volume: 0.3 }]);
    expect(bridge.invoked('set_audio_speed')).toEqual([{ speed: 0.51 }, { speed: 1.5 }]);
    expect(bridge.invoked('get_secure_setting')).toEqual([{ key: 'apiKey' }]);
  });
});

describe('options dialog and the key', () => {
  it('opens alone with the title bar when no key is stored; the key field brings the layout up', async () => {
    await mount({ key: null });
    const dialog = screen.getByRole('dialog', { name: 'Options' });
    expect(screen.getByRole('button', { name: 'Minimize' })).toBeInTheDocument();
    expect(mainView()).toBeNull();

    await user.type(within(dialog).getByLabelText('API key'), 'x');
    expect(mainView()).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: 'Options' })).toBeInTheDocument();

    await user.clear(within(dialog).getByLabelText('API key'));
    expect(mainView()).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Options' })).toBeInTheDocument();
  });

  it('stays reachable after being closed without a key', async () => {
    await mount({ key: '' });
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'Minimize' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Options' }));
    expect(screen.getByRole('dialog', { name: 'Options' })).toBeInTheDocument();
  });

  it('shows the layout without the dialog when a key is stored', async () => {
    await mount();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(mainView()).toBeInTheDocument();
  });

  it.each([
    ['Save stores a typed key', 'new-key', 'Save', [{ key: 'apiKey', value: 'new-key' }]],
    ['Save stores nothing for an empty key', '', 'Save', []],
    ['a press on the dimmed area saves like Save', 'new-key', 'backdrop', [{ key: 'apiKey', value: 'new-key' }]],
    ['Close stores nothing', 'new-key', 'Close', []],
  ])('%s', async (_name, typed, how, stores) => {
    await mount({ key: null });
    const dialog = screen.getByRole('dialog');
    if (typed) await user.type(within(dialog).getByLabelText('API key'), typed);
    if (how === 'backdrop') await user.click(dialog.parentElement!);
    else await user.click(within(dialog).getByRole('button', { name: how }));
    await bridge.flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.invoked('set_secure_setting')).toEqual(stores);
  });

  it('does not close on a press inside the dialog', async () => {
    await mount({ key: null });
    await user.click(screen.getByText('API key & auto-stop'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('signs in through the browser: waiting, success for one second, then key stored and dialog closed', async () => {
    const auth = deferred<unknown>();
    bridge.handle('desktop_browser_auth', () => auth.promise);
    await mount({ key: null });
    await user.click(screen.getByRole('button', { name: 'Sign in with browser' }));
    expect(screen.getByText('A browser window has opened...')).toBeInTheDocument();

    // Closing and reopening keeps the waiting panel; no second sign-in can start.
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
    await user.click(screen.getByRole('button', { name: 'Options' }));
    expect(screen.getByText('A browser window has opened...')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Sign in with browser' })).toBeNull();

    await act(async () => auth.resolve(KEY));
    await bridge.flush();
    expect(screen.getByText('Signed in successfully!')).toBeInTheDocument();
    expect(bridge.invoked('set_secure_setting')).toEqual([]);

    await advance(1000);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(mainView()).toBeInTheDocument();
    expect(bridge.invoked('set_secure_setting')).toEqual([{ key: 'apiKey', value: KEY }]);
    expect(bridge.invoked('desktop_browser_auth')).toHaveLength(1);

    await user.click(screen.getByRole('button', { name: 'Options' }));
    expect(screen.getByRole('button', { name: '✅ Signed in' })).toBeInTheDocument();
  });

  it.each<[string, () => unknown, string]>([
    [
      'a failure text',
      () => {
        throw 'Timed out';
      },
      'Timed out',
    ],
    [
      'an empty failure text',
      () => {
        throw '';
      },
      'Login failed',
    ],
    ['an empty key', () => '', 'Login failed'],
  ])('shows %s as the sign-in error and keeps the key', async (_name, answer, shown) => {
    bridge.handle('desktop_browser_auth', answer);
    await mount({ key: null });
    await user.type(screen.getByLabelText('API key'), 'typed');
    await user.click(screen.getByRole('button', { name: '✅ Signed in' }));
    await bridge.flush();
    await advance(2000);

    expect(screen.getByRole('alert')).toHaveTextContent(shown);
    expect(screen.getByLabelText('API key')).toHaveValue('typed');
    expect(bridge.invoked('set_secure_setting')).toEqual([]);
    expect(screen.getByRole('button', { name: '✅ Signed in' })).toBeInTheDocument();
  });

  it('offers the auto-stop choices and saves the chosen minutes with the settings', async () => {
    await mount({ key: null });
    const select = screen.getByLabelText('Auto stop after');
    expect(
      within(select)
        .getAllByRole('option')
        .map((o) => [o.getAttribute('value'), o.textContent]),
    ).toEqual([
      ['0', 'never'],
      ['1', '1 min'],
      ['5', '5 min'],
      ['10', '10 min'],
      ['15', '15 min'],
      ['30', '30 min'],
      ['60', '1 hour'],
      ['120', '2 hours'],
    ]);
    await user.selectOptions(select, '60');
    await advance(500);
    expect(savedConfigs().at(-1)?.auto_stop_minutes).toBe(60);
  });

  it('opens the key page of the account site in the default browser', async () => {
    await mount({ key: null });
    await user.click(screen.getByRole('link', { name: /\/dashboard\/api-keys$/ }));
    await bridge.flush();
    expect(bridge.invoked('shell.open')).toEqual([{ url: 'https://quillon.app/dashboard/api-keys/' }]);
  });
});

describe('title bar', () => {
  it('sends the volume to the player and saves it; a failure is logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await mount();
    bridge.handle('set_volume', () => {
      throw 'no player';
    });
    fireEvent.change(screen.getByRole('slider', { name: 'Volume' }), { target: { value: '0.25' } });
    await bridge.flush();
    expect(bridge.invoked('set_volume').at(-1)).toEqual({ volume: 0.25 });
    expect(error).toHaveBeenCalledWith('Failed to set volume:', 'no player');
    expect(screen.getByRole('slider', { name: 'Volume' })).toHaveValue('0.25');
    await advance(500);
    expect(savedConfigs().at(-1)?.volume).toBe(0.25);
  });

  it.each([
    [0, []],
    [0.3, ['small']],
    [0.8, ['small', 'large']],
  ])('volume %s shows the waves %j', async (volume, waves) => {
    const { container } = await mount({ config: { ...defaultConfig, volume } });
    const shown = [...container.querySelectorAll('.volume-icon [data-wave]')].map((p) => p.getAttribute('data-wave'));
    expect(shown).toEqual(waves);
  });

  it('minimizes through the shell', async () => {
    await mount();
    await user.click(screen.getByRole('button', { name: 'Minimize' }));
    await bridge.flush();
    expect(bridge.names()).toContain('window.minimize');
  });

  it.each([
    [
      'its Close button',
      'restart_app',
      () =>
        user.click(within(document.querySelector('.titlebar') as HTMLElement).getByRole('button', { name: 'Close' })),
    ],
    ['a close request of the system', 'window.destroy', async () => bridge.emit('window-close-requested', null)],
  ])('writes a pending settings change before %s ends the window', async (_name, windowOp, close) => {
    await mount();
    await user.selectOptions(screen.getByRole('combobox', { name: 'Voice' }), 'Kore');
    await advance(100);
    expect(bridge.invoked('save_config')).toEqual([]);

    await close();
    await bridge.flush();
    const order = bridge.names().filter((n) => n === 'save_config' || n === windowOp);
    expect(order).toEqual(['save_config', windowOp]);
    expect(savedConfigs()[0].voice).toBe('Kore');
  });
});

describe('pickers', () => {
  it('searches languages by name or code in any case, picks one and closes', async () => {
    await mount();
    await user.click(screen.getByRole('button', { name: 'Language: Vietnamese' }));
    await user.type(screen.getByRole('textbox', { name: 'Search language' }), 'SW');
    expect(
      within(screen.getByRole('listbox'))
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['Swahili', 'Swedish']);

    await user.click(screen.getByRole('option', { name: /Swedish/ }));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getByRole('button', { name: 'Language: Swedish' })).toBeInTheDocument();
    await advance(500);
    expect(savedConfigs().at(-1)?.target_lang).toBe('sv');

    await user.click(screen.getByRole('button', { name: 'Language: Swedish' }));
    expect(screen.getByRole('textbox', { name: 'Search language' })).toHaveValue('');
    expect(screen.getByRole('option', { name: /Swedish/, selected: true })).toHaveClass('selected');
  });

  it('closes the language and theme menus on a press outside them only', async () => {
    await mount();
    await user.click(screen.getByRole('button', { name: 'Language: Vietnamese' }));
    await user.click(screen.getByRole('textbox', { name: 'Search language' }));
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Theme' }));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getByRole('menu')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Real-Time Voice Translation' }));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('sets the theme on the document and closes the theme menu', async () => {
    await mount();
    await user.click(screen.getByRole('button', { name: 'Theme' }));
    expect(screen.getAllByRole('menuitemradio').map((b) => b.textContent)).toEqual([
      'Luxury',
      'Midnight',
      'Ocean',
      'Forest',
      'Classic',
    ]);
    await user.click(screen.getByRole('menuitemradio', { name: 'Ocean' }));
    expect(document.documentElement.dataset.theme).toBe('ocean');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('edits the history font size and colour from the font panel', async () => {
    await mount();
    await user.click(screen.getByRole('button', { name: 'Font settings' }));
    await user.selectOptions(screen.getByRole('combobox', { name: 'Text size' }), '18');
    fireEvent.input(screen.getByLabelText('Text color'), { target: { value: '#ff0000' } });
    expect(document.documentElement.style.getPropertyValue('--history-text-color')).toBe('#ff0000');
    await advance(500);
    expect(savedConfigs().at(-1)).toMatchObject({ font_size: 18, font_color: '#ff0000' });
    // The panel stays open until the button is pressed again, whatever is pressed elsewhere.
    await user.click(screen.getByRole('button', { name: 'Theme' }));
    expect(screen.getByRole('combobox', { name: 'Text size' })).toBeInTheDocument();
  });

  it('offers the application picker from the start and fills it after the first poll', async () => {
    bridge.handle('get_app_audio_sessions', () => [{ pid: 9, name: 'firefox', icon: '🌐', path: '', role: '' }]);
    await mount();
    expect(screen.getByRole('combobox', { name: 'Application' })).toHaveTextContent('Loading...');
    await advance(5000);
    await user.selectOptions(screen.getByRole('combobox', { name: 'Application' }), '9');
    await advance(500);
    expect(savedConfigs().at(-1)?.selected_app_pid).toBe(9);

    await user.click(screen.getByText('from Microphone'));
    expect(screen.getByRole('combobox', { name: 'Microphone' })).toBeInTheDocument();
    expect(screen.queryByRole('combobox', { name: 'Application' })).toBeNull();
  });

  it('shows the talk panel in agent mode and returns to translate mode from the mode switch', async () => {
    await mount({ config: { ...defaultConfig, app_mode: 'agent', voice: 'Tina' } });
    expect(screen.getByRole('button', { name: 'Talk' })).toBeInTheDocument();
    expect(screen.queryByRole('radio')).toBeNull();
    expect(screen.getByRole('combobox', { name: 'Voice' })).toHaveValue('Tina');
    expect(screen.getByRole('combobox', { name: 'Microphone' })).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Real-Time Voice Translation' }));
    expect(screen.queryByRole('button', { name: 'Talk' })).toBeNull();
    expect(screen.getByRole('radio', { name: 'from Application' })).toBeChecked();
    await advance(500);
    expect(savedConfigs().at(-1)).toMatchObject({ app_mode: 'translate', input_mode: 'Application', voice: 'Tina' });
  });
});

describe('glint', () => {
  it('hides, moves and shows the dot every 6 s in translate mode, and drops it in agent mode', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    await mount();
    const style = () => mainView()!.style;
    expect(style().getPropertyValue('--dot-opacity')).toBe('0');
    await advance(100);
    expect(style().getPropertyValue('--dot-opacity')).toBe('0.9');
    expect(style().getPropertyValue('--dot-top')).toBe('45.0%');
    expect(style().getPropertyValue('--dot-left')).toBe('45.0%');
    await advance(2000);
    expect(style().getPropertyValue('--dot-opacity')).toBe('0');
    await advance(3900 + 100);
    expect(style().getPropertyValue('--dot-opacity')).toBe('0.9');
  });

  it('starts its cycle afresh when a session starts and when it ends', async () => {
    const random = vi.spyOn(Math, 'random').mockReturnValue(0.5);
    await mount();
    const style = () => mainView()!.style;
    for (const [state, next, position] of [
      ['Connecting', 0.1, '13.0%'],
      ['Idle', 0.9, '77.0%'],
    ] as const) {
      // Half-way through the shown part of the running cycle.
      await advance(1000);
      expect(style().getPropertyValue('--dot-opacity')).toBe('0.9');
      random.mockReturnValue(next);
      bridge.emit('engine-state', state);
      expect(style().getPropertyValue('--dot-opacity')).toBe('0');
      await advance(99);
      expect(style().getPropertyValue('--dot-opacity')).toBe('0');
      await advance(1);
      expect(style().getPropertyValue('--dot-opacity')).toBe('0.9');
      expect(style().getPropertyValue('--dot-top')).toBe(position);
    }
  });

  it('removes the dot outside translate mode', async () => {
    await mount({ config: { ...defaultConfig, app_mode: 'agent' } });
    expect(mainView()!.style.getPropertyValue('--dot-opacity')).toBe('');
  });
});
