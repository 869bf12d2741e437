// The live session controller of MainWindow: Start and Stop, the engine's events, the status
// and session time, the levels for the displays, and the mechanisms around a session: the start
// lock, the volume fade-in, the start-up guard, the authorization-failure latch, automatic
// reconnects and the auto-stop. Listeners are registered once and read current values through
// references; every timer is cancelled when MainWindow unmounts.
import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { SESSION_SERVER_URL } from '../../config/endpoints';
import { isApiKeyFormatValid } from '../../lib/apiKey';
import type { BridgeEvent } from '../../lib/bridge';
import { useBridgeListeners } from '../../lib/useBridgeListeners';
import { isDotsOnly } from '../history/historyText';
import type { HistoryRenderer } from '../history/historyRenderer';
import { setVolume } from '../settings/api/player';
import type { AppConfig } from '../settings/config';
import type { ConfigSetter } from '../settings/useSettingsCycle';
import { diagLog, getSessionTime, startTranslation, stopTranslation, wasUserStopped } from './api/session';
import { fadeGain, isSessionActive, showsStop, statusText } from './sessionState';

export const STARTUP_GUARD_MS = 5000;
export const STARTUP_GUARD_REASON = 'Engine stuck in Connecting for 5s';
export const RECONNECT_STEP_MS = 2000;
export const MAX_RECONNECT_ATTEMPTS = 3;
export const AUTH_LATCH_MS = 5000;
export const FADE_SILENT_MS = 3000;
export const FADE_RAMP_MS = 5000;
export const FADE_STEP_MS = 50;
export const SESSION_TIME_POLL_MS = 1000;

/** Substrings of an engine error that mean the account key was refused (case-sensitive). */
const AUTH_FAILURE_MARKS = ['invalid customer', '403', 'Unauthorized'];

// Registered so the bridge knows the page listens; nothing emits them to this page.
const SILENT_EVENTS = ['translation', 'engine-status', 'audio-speed', 'chat-delta', 'chat-done', 'stt-stopped'];

const ignore = () => {};

export interface LiveSessionInputs {
  config: AppConfig;
  setSetting: ConfigSetter;
  suspendConfigSave: (targetVolume: number) => void;
  resumeConfigSave: () => void;
  apiKey: string;
  showOptions: boolean;
  setShowOptions: (open: boolean) => void;
  /** The first application poll has not finished yet. */
  appsLoading: boolean;
  history: HistoryRenderer;
}

export interface LiveSession {
  engineState: string;
  statusText: string;
  sessionTime: string;
  inputLevel: number;
  outputLevel: number;
  /** Connecting, Streaming or Stopping. */
  isActive: boolean;
  /** The button shows Stop (Connecting or Streaming). */
  showsStop: boolean;
  isStartDisabled: boolean;
  handleStart: () => Promise<void>;
  handleStop: () => Promise<void>;
}

type Timer = ReturnType<typeof setTimeout>;

function clear(timer: { current: Timer | null }) {
  if (timer.current !== null) clearTimeout(timer.current);
  timer.current = null;
}

export function useLiveSession(inputs: LiveSessionInputs): LiveSession {
  const { config, setSetting, suspendConfigSave, resumeConfigSave } = inputs;
  const [engineState, setEngineState] = useState('Idle');
  const [isStartLocked, setIsStartLocked] = useState(false);
  const [sessionTime, setSessionTime] = useState('00:00');
  const [inputLevel, setInputLevel] = useState(0);
  const [outputLevel, setOutputLevel] = useState(0);
  const sttActive = false;

  // Current values for listeners and timers, which outlive the render that made them.
  const latest = useRef(inputs);
  latest.current = inputs;
  const reportedEngineState = useRef('Idle');
  // The lock as last set: a second click before the next render must already see it.
  const startLocked = useRef(false);
  const reconnectAttempts = useRef(0);
  const startupGuardTimer = useRef<Timer | null>(null);
  const autoStopTimer = useRef<Timer | null>(null);
  const authFailureLatch = useRef(false);
  const authLatchTimer = useRef<Timer | null>(null);
  // The lock taken by an authorization failure; released when the Options dialog closes or the
  // key changes, since no engine event follows such a failure.
  const authLockHeld = useRef(false);
  // The key the session server refused, until the retry after it is settled. That retry waits
  // for the Options dialog to close (`signInDone`) and for its attempt to fall due (`due`), and
  // then starts only with a key entered since the refusal.
  const refusal = useRef<{ key: string; signInDone: boolean; due: boolean } | null>(null);
  const fade = useRef<{ target: number; delay: Timer | null; steps: ReturnType<typeof setInterval> | null } | null>(
    null,
  );

  const setLock = useCallback((locked: boolean) => {
    startLocked.current = locked;
    setIsStartLocked(locked);
  }, []);

  const stopFade = useCallback(() => {
    const running = fade.current;
    if (!running) return;
    if (running.delay !== null) clearTimeout(running.delay);
    if (running.steps !== null) clearInterval(running.steps);
    fade.current = null;
  }, []);

  // Silence at once, 3 s of silence, then an ease-in-out swell over 5 s back to the user's
  // volume. A fade that starts while another runs keeps the first one's target, so a temporary
  // volume never becomes the target; the configuration keeps the target throughout.
  const startFadeIn = useCallback(() => {
    const target = fade.current?.target ?? latest.current.config.volume;
    stopFade();
    setSetting('volume', 0);
    setVolume(0).catch(ignore);
    suspendConfigSave(target);
    const t0 = Date.now();
    const running: { target: number; delay: Timer | null; steps: ReturnType<typeof setInterval> | null } = {
      target,
      delay: null,
      steps: null,
    };
    const step = () => {
      const progress = (Date.now() - t0 - FADE_SILENT_MS) / FADE_RAMP_MS;
      const volume = progress >= 1 ? target : fadeGain(progress) * target;
      setSetting('volume', volume);
      setVolume(volume).catch(ignore);
      if (progress >= 1) {
        stopFade();
        resumeConfigSave();
      }
    };
    running.delay = setTimeout(() => {
      running.delay = null;
      running.steps = setInterval(step, FADE_STEP_MS);
      step();
    }, FADE_SILENT_MS);
    fade.current = running;
  }, [setSetting, suspendConfigSave, resumeConfigSave, stopFade]);

  const handleStop = useCallback(async () => {
    console.log('[DEBUG] handleStop called');
    diagLog('handleStop called (button/auto)');
    clear(autoStopTimer);
    try {
      await stopTranslation();
    } catch (error) {
      console.error('Failed to stop:', error);
    }
  }, []);

  const startupGuardFired = useCallback(() => {
    startupGuardTimer.current = null;
    diagLog('STARTUP-GUARD timer fired');
    if (reportedEngineState.current !== 'Connecting') return;
    // Stop the hung session and say so; ending the process would lose unsaved history.
    console.error(`[STARTUP GUARD] ${STARTUP_GUARD_REASON} - stopping the session`);
    stopTranslation().catch(ignore);
    latest.current.history.appendNotice(`Error: ${STARTUP_GUARD_REASON}`);
    setLock(false);
  }, [setLock]);

  const start = useCallback(
    async (byUser: boolean) => {
      if (startLocked.current) return;
      const { apiKey, config: current } = latest.current;
      if (apiKey === '') {
        latest.current.setShowOptions(true);
        return;
      }
      if (!isApiKeyFormatValid(apiKey)) console.warn('[START] API key format invalid, but proceeding anyway');
      if (byUser) reconnectAttempts.current = 0;
      // Any start supersedes a retry still waiting after a refused key.
      refusal.current = null;
      setLock(true);
      diagLog('handleStart called (button/auto)');
      startFadeIn();
      try {
        await startTranslation({
          targetLang: current.target_lang,
          sourceLang: current.target_lang,
          mode: current.app_mode,
          voice: current.voice,
          serverUrl: SESSION_SERVER_URL,
          apiKey,
          platform: 'desktop',
          deviceName: current.selected_mic,
          inputMode: current.input_mode,
          appPid: current.selected_app_pid,
          agentText: null,
        });
      } catch (error) {
        console.error('Failed to start:', error);
        setLock(false);
      }
      clear(startupGuardTimer);
      startupGuardTimer.current = setTimeout(startupGuardFired, STARTUP_GUARD_MS);
      clear(autoStopTimer);
      const minutes = current.auto_stop_minutes;
      if (minutes > 0) {
        autoStopTimer.current = setTimeout(() => {
          autoStopTimer.current = null;
          console.log('[AUTO-STOP] Timer fired after', minutes, 'minutes');
          diagLog(`Auto-stop after ${minutes} min`);
          void handleStop();
        }, minutes * 60_000);
      }
    },
    [setLock, startFadeIn, startupGuardFired, handleStop],
  );
  const handleStart = useCallback(() => start(true), [start]);
  const startRef = useRef(start);
  startRef.current = start;

  // The retry after a refused key, once the sign-in has finished and the attempt is due: with
  // a new key it starts; with the refused key (or none) it is dropped.
  const settleRefusal = useCallback(() => {
    const pending = refusal.current;
    if (!pending || !pending.signInDone || !pending.due) return;
    refusal.current = null;
    const key = latest.current.apiKey;
    if (key !== '' && key !== pending.key) void startRef.current(false);
  }, []);

  // Each state the engine reports is rendered on its own, so that the steps that run after a
  // change of `engineState` see every value: events that arrive close together would otherwise
  // be rendered together, and a quick Connecting → Streaming → Error after an earlier error would
  // leave `engineState` at "Error" with no change, and no reconnect attempt would follow.
  const showEngineState = (value: string) => flushSync(() => setEngineState(value));

  useBridgeListeners({
    'engine-state': ({ payload }: BridgeEvent) => {
      const value = typeof payload === 'string' ? payload : String(payload);
      console.log('[ENGINE STATE] Changed to:', value);
      reportedEngineState.current = value;
      showEngineState(value);
      setLock(false);
      authLockHeld.current = false;
      if (value === 'Idle') latest.current.history.finishOnIdle();
    },
    'engine-error': ({ payload }: BridgeEvent) => {
      const text = typeof payload === 'string' ? payload : '';
      showEngineState('Error');
      latest.current.history.appendNotice(`Error: ${text}`);
      const refused = AUTH_FAILURE_MARKS.some((mark) => text.includes(mark));
      if (refused && latest.current.apiKey !== '' && !authFailureLatch.current) {
        authFailureLatch.current = true;
        setLock(true);
        authLockHeld.current = true;
        refusal.current = { key: latest.current.apiKey, signInDone: false, due: false };
        stopTranslation().catch(ignore);
        latest.current.setShowOptions(true);
        clear(authLatchTimer);
        authLatchTimer.current = setTimeout(() => {
          authLatchTimer.current = null;
          authFailureLatch.current = false;
        }, AUTH_LATCH_MS);
      }
    },
    'translation-delta': ({ payload }: BridgeEvent) => {
      const text = (payload as { text?: unknown } | null)?.text;
      console.log('[TEXT_TRACE] translation-delta received:', text);
      if (reportedEngineState.current === 'Idle') return;
      if (typeof text !== 'string' || text.trim() === '') return;
      const agent = latest.current.config.app_mode === 'agent';
      if (!agent && isDotsOnly(text)) return;
      // The session delivers text: later failures may be retried afresh.
      reconnectAttempts.current = 0;
      console.log('[TEXT_TRACE] pushDeltaRef.current called with:', text);
      try {
        if (agent) latest.current.history.showModelSpeech(text);
        else latest.current.history.pushDelta(text);
      } catch (error) {
        console.error('[DELTA] Error:', error);
      }
    },
    'sentence-segment': () => latest.current.history.breakAtSentence(),
    'turn-start': () => latest.current.history.startModelTurn(),
    'translation-done': () => latest.current.history.finishTurn(),
    'audio-level': ({ payload }: BridgeEvent) => {
      const level = (payload ?? {}) as { input?: unknown; output?: unknown };
      if (typeof level.input === 'number') setInputLevel(level.input);
      if (typeof level.output === 'number') setOutputLevel(level.output);
    },
    ...Object.fromEntries(SILENT_EVENTS.map((name) => [name, ignore])),
  });

  // Unlock step: a stable reported state releases the lock and ends the start-up guard.
  useEffect(() => {
    console.log('[DEBUG] useEffect triggered, currentState:', reportedEngineState.current);
    if (reportedEngineState.current === 'Idle' || reportedEngineState.current === 'Error') {
      console.log('[DEBUG] Stable state detected, unlocking start button');
      setLock(false);
      clear(startupGuardTimer);
    }
  }, [engineState, setLock]);

  // Automatic reconnect after an error, unless the user stopped the session. At most three
  // attempts (2, 4 and 6 s) until the user starts again or a session delivers text.
  useEffect(() => {
    if (engineState !== 'Error') return;
    let cancelled = false;
    let timer: Timer | undefined;
    const lockedWhenScheduled = startLocked.current;
    wasUserStopped().then((userStopped) => {
      if (cancelled || userStopped === true) return;
      if (reconnectAttempts.current >= MAX_RECONNECT_ATTEMPTS) return;
      reconnectAttempts.current += 1;
      timer = setTimeout(() => {
        diagLog('AUTO-RECONNECT firing handleStart');
        // After a refused key the attempt becomes the retry that waits for the sign-in. The
        // refusal may be newer than this schedule (its error is rendered before the refusal is
        // known), so it is looked for now.
        if (refusal.current) {
          refusal.current.due = true;
          settleRefusal();
          return;
        }
        // An attempt scheduled under the lock (an authorization failure) never starts.
        if (!lockedWhenScheduled) void startRef.current(false);
      }, reconnectAttempts.current * RECONNECT_STEP_MS);
    }, ignore);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [engineState, settleRefusal]);

  // Session time: polled while connecting or streaming, reset when idle or stopping, kept
  // (frozen) on an error.
  useEffect(() => {
    if (engineState === 'Idle' || engineState === 'Stopping') {
      setSessionTime('00:00');
      return;
    }
    if (engineState !== 'Connecting' && engineState !== 'Streaming') return;
    let cancelled = false;
    const poll = setInterval(() => {
      getSessionTime().then((time) => {
        if (!cancelled && typeof time === 'string') setSessionTime(time);
      }, ignore);
    }, SESSION_TIME_POLL_MS);
    return () => {
      cancelled = true;
      clearInterval(poll);
    };
  }, [engineState]);

  // The authorization lock ends when the Options dialog closes or the key changes; the closing
  // also ends the sign-in that a retry after a refused key waits for.
  useEffect(() => {
    if (inputs.showOptions) return;
    if (authLockHeld.current) {
      authLockHeld.current = false;
      setLock(false);
    }
    if (refusal.current) {
      refusal.current.signInDone = true;
      settleRefusal();
    }
  }, [inputs.showOptions, setLock, settleRefusal]);
  useEffect(() => {
    if (authLockHeld.current) {
      authLockHeld.current = false;
      setLock(false);
    }
  }, [inputs.apiKey, setLock]);

  useEffect(
    () => () => {
      clear(startupGuardTimer);
      clear(autoStopTimer);
      clear(authLatchTimer);
      stopFade();
    },
    [stopFade],
  );

  const stop = showsStop(engineState);
  const isStartDisabled =
    isStartLocked ||
    isSessionActive(engineState) ||
    (config.input_mode === 'Application' && inputs.appsLoading);
  console.log('[DEBUG] Button state:', { engineState, isStartLocked, isStartDisabled, sttActive });

  return {
    engineState,
    statusText: statusText(engineState),
    sessionTime,
    inputLevel,
    outputLevel,
    isActive: isSessionActive(engineState),
    showsStop: stop,
    isStartDisabled,
    handleStart,
    handleStop,
  };
}
