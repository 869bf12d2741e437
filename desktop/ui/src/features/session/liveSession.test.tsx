import { screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeBridge, deferred } from '../../test/fakeBridge';
import { KEY, mainWindowHarness } from '../../test/mainWindowHarness';
import { type AppConfig, defaultConfig } from '../settings/config';

const h = mainWindowHarness();
const { advance, user } = h;
let bridge: FakeBridge;
let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  bridge = h.bridge;
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

// Microphone input: Start is enabled without waiting for the first application poll.
const MIC_CONFIG: AppConfig = { ...defaultConfig, input_mode: 'Microphone', selected_mic: 'USB Mic', volume: 0.8 };

const mount = (config: Partial<AppConfig> = {}) => h.mount({ config: { ...MIC_CONFIG, ...config } });
const startButton = () => screen.getByRole('button', { name: /^(Start|Stop)$/ });
const status = () => document.querySelector('.status-value')!;
const historyTexts = () =>
  [...document.querySelectorAll('.history-text-scroll .sentence-text')].map((e) => e.textContent);
const starts = () => bridge.invoked('start_translation').length;
const optionsOpen = () => screen.queryByRole('dialog', { name: 'Options' }) !== null;

async function clickStart() {
  await user.click(startButton());
}

/** A start that the native side accepts and that reaches Streaming. */
async function startStreaming() {
  await clickStart();
  bridge.emit('engine-state', 'Connecting');
  bridge.emit('engine-state', 'Streaming');
}

describe('start', () => {
  it('sends the settings, locks until the first engine state, and ignores a second click', async () => {
    const answer = deferred<null>();
    bridge.handle('start_translation', () => answer.promise);
    await mount({ target_lang: 'de', voice: 'Kore', selected_app_pid: 42 });
    await clickStart();
    await clickStart();
    expect(bridge.invoked('start_translation')).toEqual([
      {
        targetLang: 'de',
        sourceLang: 'de',
        mode: 'translate',
        voice: 'Kore',
        serverUrl: 'wss://session.quillon.app',
        apiKey: KEY,
        platform: 'desktop',
        deviceName: 'USB Mic',
        inputMode: 'Microphone',
        appPid: 42,
        agentText: null,
      },
    ]);
    expect(startButton()).toBeDisabled();

    bridge.emit('engine-state', 'Connecting');
    expect(startButton()).toHaveAccessibleName('Stop');
    expect(startButton()).toBeEnabled();
    expect(status()).toHaveTextContent('Connecting...');
    bridge.emit('engine-state', 'Streaming');
    expect(status()).toHaveTextContent('Translating');
    expect(status()).toHaveClass('status-streaming');
    // While the session runs, the input level bars stand in place of the source pickers.
    expect(screen.queryByRole('radio', { name: 'from Microphone' })).toBeNull();
    expect(document.querySelector('.waveform-bar')).not.toBeNull();
  });

  it('releases the lock on "Already running" and still sets the guard and the fade-in', async () => {
    bridge.handle('start_translation', () => {
      throw 'Already running';
    });
    await mount();
    await clickStart();
    expect(consoleError).toHaveBeenCalledWith('Failed to start:', 'Already running');
    expect(startButton()).toBeEnabled();
    await advance(5000);
    expect(bridge.invoked('diag_log')).toContainEqual({ msg: 'STARTUP-GUARD timer fired' });
    await advance(3000);
    expect(bridge.invoked('set_volume').at(-1)).toEqual({ volume: 0.8 });
  });

  it('opens the Options dialog instead of starting when the key is gone', async () => {
    await mount();
    await startStreaming();
    // The key is cleared in the dialog and the dialog closed without storing anything.
    await user.click(screen.getByRole('button', { name: 'Options' }));
    await user.clear(screen.getByLabelText('API key'));
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
    expect(optionsOpen()).toBe(false);

    // Without a key an "Unauthorized" error takes no lock; the retry opens the dialog.
    bridge.emit('engine-error', 'Connect failed (401 Unauthorized): bad key');
    await bridge.flush();
    await advance(2000);
    expect(optionsOpen()).toBe(true);
    expect(starts()).toBe(1);
    expect(bridge.invoked('stop_translation')).toEqual([]);
  });
});

describe('start-up guard', () => {
  it('stops a session stuck in Connecting for 5 s and reports it in the history', async () => {
    await mount();
    await clickStart();
    bridge.emit('engine-state', 'Connecting');
    await advance(4999);
    expect(bridge.invoked('stop_translation')).toEqual([]);
    await advance(1);
    expect(bridge.invoked('stop_translation')).toHaveLength(1);
    expect(bridge.names()).not.toContain('restart_app');
    await advance(1000);
    expect(historyTexts()).toEqual(['Error: Engine stuck in Connecting for 5s']);
  });

  it.each(['Streaming', 'Idle'])('does nothing once the engine reports %s', async (state) => {
    await mount();
    await clickStart();
    bridge.emit('engine-state', 'Connecting');
    bridge.emit('engine-state', state);
    await advance(6000);
    expect(bridge.invoked('stop_translation')).toEqual([]);
    expect(historyTexts()).toEqual([]);
  });
});

describe('authorization failure', () => {
  const REFUSED = 'Connect failed (401 Unauthorized): invalid customer';

  it('locks Start, stops, opens Options once per 5 s; closing the dialog unlocks', async () => {
    await mount();
    await startStreaming();
    bridge.emit('engine-error', REFUSED);
    await bridge.flush();
    expect(status()).toHaveTextContent('Error');
    expect(bridge.invoked('stop_translation')).toHaveLength(1);
    expect(optionsOpen()).toBe(true);
    expect(startButton()).toBeDisabled();

    // The retry scheduled for this error never starts a session.
    await advance(2000);
    expect(starts()).toBe(1);

    // A second failure within 5 s only adds its line.
    bridge.emit('engine-error', 'Connect failed (403 Forbidden): no');
    await advance(1000);
    expect(bridge.invoked('stop_translation')).toHaveLength(1);
    expect(historyTexts()).toEqual([`Error: ${REFUSED}`, 'Error: Connect failed (403 Forbidden): no']);

    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
    expect(startButton()).toBeEnabled();

    await advance(2000);
    bridge.emit('engine-error', REFUSED);
    expect(bridge.invoked('stop_translation')).toHaveLength(2);
  });

  // The retry after a refused key waits for the Options dialog and starts only with a new key;
  // its attempt falls due 2 s after the refusal.
  const NEW_KEY = 'qn_live_' + 'n'.repeat(43);
  const retriedKeys = () => bridge.invoked('start_translation').slice(1).map((a) => a.apiKey);
  const dialog = () => within(screen.getByRole('dialog', { name: 'Options' }));

  it.each([
    ['closed at 1 s without a new key', 1000, null],
    ['closed at 3 s without a new key', 3000, null],
    ['saved with a new key at 1 s', 1000, NEW_KEY],
    ['saved with a new key at 3 s', 3000, NEW_KEY],
  ])('Options %s: a retry only with the new key', async (_name, closeAt, newKey) => {
    await mount();
    await startStreaming();
    bridge.emit('engine-error', REFUSED);
    await bridge.flush();
    await advance(closeAt);
    if (newKey === null) {
      await user.click(dialog().getByRole('button', { name: 'Close' }));
    } else {
      await user.clear(dialog().getByLabelText('API key'));
      await user.type(dialog().getByLabelText('API key'), newKey);
      await user.click(dialog().getByRole('button', { name: 'Save' }));
    }
    expect(optionsOpen()).toBe(false);
    await advance(20000);
    expect(retriedKeys()).toEqual(newKey === null ? [] : [newKey]);
  });

  it('does not retry with a key still being typed when the attempt falls due', async () => {
    await mount();
    await startStreaming();
    bridge.emit('engine-error', REFUSED);
    await bridge.flush();
    await user.clear(dialog().getByLabelText('API key'));
    await user.type(dialog().getByLabelText('API key'), 'qn_live_');
    await advance(5000);
    expect(retriedKeys()).toEqual([]);
    await user.type(dialog().getByLabelText('API key'), 'n'.repeat(43));
    await user.click(dialog().getByRole('button', { name: 'Save' }));
    await advance(20000);
    expect(retriedKeys()).toEqual([NEW_KEY]);
  });

  it('unlocks when the key changes', async () => {
    await mount();
    await startStreaming();
    bridge.emit('engine-error', REFUSED);
    await bridge.flush();
    await user.type(screen.getByLabelText('API key'), 'x');
    expect(startButton()).toBeEnabled();
  });
});

describe('automatic reconnect', () => {
  const FAILURE = 'Connect request failed: connection refused';

  /** The attempt that starts `ms` after a failure, answered by a new failure. */
  async function failAgainAfter(ms: number) {
    const before = starts();
    await advance(ms - 1);
    expect(starts()).toBe(before);
    await advance(1);
    expect(starts()).toBe(before + 1);
    bridge.emit('engine-state', 'Connecting');
    bridge.emit('engine-state', 'Streaming');
    bridge.emit('engine-error', FAILURE);
    await bridge.flush();
  }

  it('retries after 2, 4 and 6 s, then gives up until the user starts again', async () => {
    await mount();
    await startStreaming();
    bridge.emit('engine-error', FAILURE);
    await bridge.flush();
    expect(status()).toHaveTextContent('Error');
    await failAgainAfter(2000);
    await failAgainAfter(4000);
    await failAgainAfter(6000);
    await advance(30000);
    expect(starts()).toBe(4);
    expect(bridge.invoked('diag_log').filter((d) => d.msg === 'AUTO-RECONNECT firing handleStart')).toHaveLength(3);

    // A start by the user allows three attempts again.
    await startStreaming();
    bridge.emit('engine-error', FAILURE);
    await bridge.flush();
    await failAgainAfter(2000);
  });

  it('retries after a quick failure whose events arrive together', async () => {
    await mount();
    await startStreaming();
    bridge.emit('engine-error', FAILURE);
    await bridge.flush();
    await advance(2000);
    expect(starts()).toBe(2);
    // The attempt fails at once: its three events are delivered before the page renders.
    bridge.emitTogether([
      ['engine-state', 'Connecting'],
      ['engine-state', 'Streaming'],
      ['engine-error', FAILURE],
    ]);
    await bridge.flush();
    await advance(3999);
    expect(starts()).toBe(2);
    await advance(1);
    expect(starts()).toBe(3);
  });

  it('counts afresh once a session has delivered text', async () => {
    await mount();
    await startStreaming();
    bridge.emit('engine-error', FAILURE);
    await bridge.flush();
    await failAgainAfter(2000);
    // The second attempt reaches the service and translates before it fails.
    await advance(4000);
    bridge.emit('engine-state', 'Connecting');
    bridge.emit('engine-state', 'Streaming');
    bridge.emit('translation-delta', { text: 'Hello', total_ms: 10 });
    bridge.emit('engine-error', FAILURE);
    await bridge.flush();
    await failAgainAfter(2000);
  });

  it.each([
    ['the user stopped the session', true, 'Error'],
    ['the session ended with Idle before the delay', false, 'Idle'],
  ])('makes no attempt when %s', async (_name, userStopped, next) => {
    const answer = deferred<boolean>();
    bridge.handle('was_user_stopped', () => answer.promise);
    await mount();
    await startStreaming();
    bridge.emit('engine-error', 'Provider session error: closed');
    if (next === 'Idle') bridge.emit('engine-state', 'Idle');
    answer.resolve(userStopped);
    await advance(10000);
    expect(starts()).toBe(1);
  });
});

describe('session time and stop', () => {
  it('polls every second while running, freezes on error and resets on Stopping and Idle', async () => {
    let seconds = 0;
    bridge.handle('get_session_time', () => `00:${String(++seconds).padStart(2, '0')}`);
    const timer = () => document.querySelector('.timer-value')!.textContent;
    await mount();
    await startStreaming();
    await advance(999);
    expect(timer()).toBe('00:00');
    await advance(1);
    expect(timer()).toBe('00:01');
    await advance(2000);
    expect(timer()).toBe('00:03');

    bridge.emit('engine-error', 'Microphone Error: gone');
    bridge.handle('was_user_stopped', () => true);
    await advance(3000);
    expect(timer()).toBe('00:03');
    expect(bridge.invoked('get_session_time')).toHaveLength(3);

    bridge.emit('engine-state', 'Stopping');
    expect(timer()).toBe('00:00');
    expect(startButton()).toBeDisabled();
  });

  it('stops on the Stop button and on the auto-stop timer', async () => {
    await mount({ auto_stop_minutes: 1 });
    await startStreaming();
    await user.click(startButton());
    expect(bridge.invoked('stop_translation')).toHaveLength(1);
    // The user's stop cancelled the auto-stop.
    await advance(60000);
    expect(bridge.invoked('stop_translation')).toHaveLength(1);

    bridge.emit('engine-state', 'Idle');
    await startStreaming();
    await advance(59999);
    expect(bridge.invoked('stop_translation')).toHaveLength(1);
    await advance(1);
    expect(bridge.invoked('stop_translation')).toHaveLength(2);
    expect(bridge.invoked('diag_log')).toContainEqual({ msg: 'Auto-stop after 1 min' });
  });
});

describe('volume fade-in', () => {
  it('is silent for 3 s, half-way at 5.5 s, back at 8 s; the saved volume never changes', async () => {
    await mount();
    await clickStart();
    const slider = () => Number((screen.getByRole('slider', { name: 'Volume' }) as HTMLInputElement).value);
    const sent = () => bridge.invoked('set_volume').at(-1)?.volume as number;
    expect([slider(), sent()]).toEqual([0, 0]);
    await advance(3000);
    expect([slider(), sent()]).toEqual([0, 0]);
    await advance(2500);
    expect(sent()).toBeCloseTo(0.4, 10);
    await advance(2500);
    expect([slider(), sent()]).toEqual([0.8, 0.8]);
    const steps = bridge.invoked('set_volume').length;
    await advance(1000);
    expect(bridge.invoked('set_volume')).toHaveLength(steps);
    expect(bridge.invoked('save_config').map((c) => (c.config as AppConfig).volume)).toEqual(
      bridge.invoked('save_config').map(() => 0.8),
    );
  });

  it('ends at the user volume when a second start begins during the first fade', async () => {
    bridge.handle('start_translation', () => {
      throw 'Already running';
    });
    await mount();
    await clickStart();
    await advance(5000);
    await clickStart();
    await advance(8000);
    expect(bridge.invoked('set_volume').at(-1)).toEqual({ volume: 0.8 });
  });
});

describe('translation text', () => {
  it.each([
    ['while the engine reports Idle', 'Idle', 'translate', 'Hello', []],
    ['blank', 'Streaming', 'translate', '   ', []],
    ['dots only in translate mode', 'Streaming', 'translate', ' ... ', []],
    ['dots with blanks (one line per mark)', 'Streaming', 'translate', '. . .', ['...']],
    ['dots only in agent mode', 'Streaming', 'agent', '...', ['...']],
    ['text', 'Streaming', 'translate', '<b>Hi</b>', ['<b>Hi</b>']],
  ])('a delta %s', async (_name, state, mode, text, shown) => {
    await mount({ app_mode: mode as AppConfig['app_mode'] });
    bridge.emit('engine-state', state);
    bridge.emit('translation-delta', { text, total_ms: 5 });
    await advance(1000);
    expect(historyTexts()).toEqual(shown);
  });

  it('breaks at sentence ends, finishes the turn and drops late text after Idle', async () => {
    await mount();
    await startStreaming();
    bridge.emit('translation-delta', { text: 'One.', total_ms: 1 });
    bridge.emit('sentence-segment', { text: 'One.', total_ms: 1 });
    bridge.emit('translation-delta', { text: 'Two', total_ms: 2 });
    bridge.emit('translation-done', null);
    bridge.emit('engine-state', 'Idle');
    bridge.emit('translation-delta', { text: 'late', total_ms: 3 });
    await advance(1000);
    expect(historyTexts()).toEqual(['One.', 'Two']);
    expect(status()).toHaveTextContent('Ready');
  });
});
