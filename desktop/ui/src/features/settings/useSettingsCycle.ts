// The settings cycle of MainWindow: start from the built-in defaults, load the stored
// configuration once, apply it to the page and the player, and write the whole configuration
// back 500 ms after the last change.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { type AppConfig, configKeys, defaultConfig, inputModeFor } from './config';
import { loadConfig, saveConfig } from './api/config';
import {
  setAudioSpeed,
  setStretchEnabled,
  setStretchFormant,
  setStretchSemitones,
  setStretchTonality,
  setVolume,
} from './api/player';

export const CONFIG_SAVE_DELAY_MS = 500;
/** Longest wait for the native answer when a pending save is flushed on close. */
export const CONFIG_FLUSH_LIMIT_MS = 1000;

export type ConfigSetter = <K extends keyof AppConfig>(key: K, value: AppConfig[K]) => void;

export interface SettingsCycle {
  /** The 16 settings as the page holds them. */
  config: AppConfig;
  /** Changes one setting; the cycle saves it. */
  setSetting: ConfigSetter;
  scheduleConfigSave: () => void;
  /**
   * Start of a fade-in of the volume: no saves are scheduled until `resumeConfigSave`, and a
   * save that fires meanwhile writes `targetVolume`, never the lowered volume.
   */
  suspendConfigSave: (targetVolume: number) => void;
  resumeConfigSave: () => void;
  /** Sends a pending save at once and waits for it, at most CONFIG_FLUSH_LIMIT_MS. */
  flushConfigSave: () => Promise<void>;
  /** Pushes the built-in player values (mount, before the loaded ones arrive). */
  pushDefaultsToPlayer: () => void;
}

const ignore = () => {};

function applyTheme(theme: string) {
  document.documentElement.setAttribute('data-theme', theme);
}

function applyHistoryTextColor(color: string) {
  const style = document.documentElement.style;
  if (color) style.setProperty('--history-text-color', color);
  else style.removeProperty('--history-text-color');
}

export function useSettingsCycle(): SettingsCycle {
  const [config, setConfig] = useState<AppConfig>(() => ({ ...defaultConfig }));
  const latestConfig = useRef<Record<string, unknown>>({ ...defaultConfig });
  const configLoaded = useRef(false);
  const configSaveSuspended = useRef(false);
  const fadeTargetVolume = useRef<number | null>(null);
  const configSaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const setSetting = useCallback<ConfigSetter>((key, value) => {
    setConfig((prev) => (Object.is(prev[key], value) ? prev : { ...prev, [key]: value }));
  }, []);

  // What a save sends: the latest configuration, with the fade's target volume while a fade-in
  // has lowered the real one.
  const configToSave = useCallback(() => {
    const target = fadeTargetVolume.current;
    return target === null ? latestConfig.current : { ...latestConfig.current, volume: target };
  }, []);

  const scheduleConfigSave = useCallback(() => {
    if (!configLoaded.current || configSaveSuspended.current) return;
    if (configSaveTimer.current !== null) clearTimeout(configSaveTimer.current);
    configSaveTimer.current = setTimeout(() => {
      configSaveTimer.current = null;
      saveConfig(configToSave()).catch(ignore);
    }, CONFIG_SAVE_DELAY_MS);
  }, [configToSave]);

  const suspendConfigSave = useCallback((targetVolume: number) => {
    configSaveSuspended.current = true;
    fadeTargetVolume.current = targetVolume;
  }, []);

  const resumeConfigSave = useCallback(() => {
    configSaveSuspended.current = false;
    fadeTargetVolume.current = null;
  }, []);

  const flushConfigSave = useCallback(async () => {
    if (configSaveTimer.current === null) return;
    clearTimeout(configSaveTimer.current);
    configSaveTimer.current = null;
    const saved = saveConfig(configToSave()).then(ignore, ignore);
    let limit: ReturnType<typeof setTimeout> | undefined;
    const timedOut = new Promise<void>((resolve) => {
      limit = setTimeout(resolve, CONFIG_FLUSH_LIMIT_MS);
    });
    await Promise.race([saved, timedOut]);
    clearTimeout(limit);
  }, [configToSave]);

  const pushDefaultsToPlayer = useCallback(() => {
    const report = (what: string) => (error: unknown) => console.error(`Failed to apply ${what}:`, error);
    setVolume(defaultConfig.volume).catch(report('saved volume'));
    setAudioSpeed(defaultConfig.speed).catch(report('saved speed'));
    setStretchEnabled(defaultConfig.stretch_enabled).catch(report('stretch enabled'));
    setStretchSemitones(defaultConfig.stretch_semitones).catch(report('stretch semitones'));
    setStretchFormant(defaultConfig.stretch_formant).catch(report('stretch formant'));
    setStretchTonality(defaultConfig.stretch_tonality).catch(report('stretch tonality'));
  }, []);

  // Document-wide settings.
  useEffect(() => applyTheme(config.theme), [config.theme]);
  useEffect(() => applyHistoryTextColor(config.font_color), [config.font_color]);

  // The one load of the stored configuration.
  useEffect(() => {
    loadConfig().then(
      (loaded) => {
        console.log('[CONFIG] Loaded:', JSON.stringify(loaded));
        if (loaded !== null && typeof loaded === 'object') {
          latestConfig.current = loaded as unknown as Record<string, unknown>;
          setConfig((prev) => {
            const next = { ...prev };
            let changed = false;
            for (const key of configKeys) {
              const value = loaded[key];
              if (value === undefined || Object.is(prev[key], value)) continue;
              (next as Record<string, unknown>)[key] = value;
              changed = true;
            }
            return changed ? next : prev;
          });
          setVolume(loaded.volume).catch(ignore);
          setAudioSpeed(loaded.speed).catch(ignore);
          setStretchEnabled(loaded.stretch_enabled).catch(ignore);
          setStretchSemitones(loaded.stretch_semitones).catch(ignore);
          setStretchFormant(loaded.stretch_formant).catch(ignore);
          setStretchTonality(loaded.stretch_tonality).catch(ignore);
        }
        configLoaded.current = true;
      },
      (error) => {
        console.error('[CONFIG] Load failed:', error);
        configLoaded.current = true;
      },
    );
  }, []);

  // Every change (and the first render): copy into latestConfig and schedule a save.
  useEffect(() => {
    const fields: Record<string, unknown> = {};
    for (const key of configKeys) fields[key] = config[key];
    latestConfig.current = { ...latestConfig.current, ...fields };
    scheduleConfigSave();
  }, [config, scheduleConfigSave]);

  // The mode rule: the input mode follows the app mode.
  useEffect(() => {
    setSetting('input_mode', inputModeFor(config.app_mode));
  }, [config.app_mode, setSetting]);

  // No save at unmount; a pending timer must not fire into a page that is gone.
  useEffect(
    () => () => {
      if (configSaveTimer.current !== null) clearTimeout(configSaveTimer.current);
    },
    [],
  );

  return useMemo(
    () => ({
      config,
      setSetting,
      scheduleConfigSave,
      suspendConfigSave,
      resumeConfigSave,
      flushConfigSave,
      pushDefaultsToPlayer,
    }),
    [config, setSetting, scheduleConfigSave, suspendConfigSave, resumeConfigSave, flushConfigSave, pushDefaultsToPlayer],
  );
}
