import { useCallback, useEffect, useRef, useState } from 'react';
import { OptionsDialog } from '../features/account/OptionsDialog';
import { useAccount } from '../features/account/useAccount';
import { AppPicker, InputModeSelector, MicPicker } from '../features/audio-sources/SourcePickers';
import { useAudioSources } from '../features/audio-sources/useAudioSources';
import {
  type Voice,
  agentLanguages,
  agentVoices,
  realtimeVoices,
  translateLanguages,
} from '../features/languages/tables';
import { AppFooter } from '../features/layout/AppFooter';
import { FontPanel } from '../features/layout/FontPanel';
import { HeaderPanel } from '../features/layout/HeaderPanel';
import { LanguageDropdown } from '../features/layout/LanguageDropdown';
import { ThemeDropdown } from '../features/layout/ThemeDropdown';
import { TitleBar } from '../features/layout/TitleBar';
import { HistoryActions } from '../features/history/HistoryActions';
import { useHistoryActions } from '../features/history/useHistoryActions';
import { useHistoryRenderer } from '../features/history/useHistoryRenderer';
import { HistoryWave } from '../features/levels/HistoryWave';
import { InputLevelBars } from '../features/levels/InputLevelBars';
import { StartButton } from '../features/levels/StartButton';
import { useLiveSession } from '../features/session/useLiveSession';
import { VoiceToneDialog } from '../features/voice/VoiceToneDialog';
import { EqualizerDialog } from '../features/equalizer/EqualizerDialog';
import { UpdateDialog } from '../features/update/UpdateDialog';
import { useUpdateCheck } from '../features/update/useUpdateCheck';
import { GearIcon, LetterTIcon, MicIcon, MusicNoteIcon, SlidersIcon } from '../features/layout/icons';
import { setStretchEnabled, setVolume } from '../features/settings/api/player';
import { useSettingsCycle } from '../features/settings/useSettingsCycle';
import { appWindow } from '../lib/shell';

const ignore = () => {};

// The app body takes the remaining height and scrolls when its content does not fit.
const APP_BODY_STYLE = {
  flex: '1 1 auto',
  minHeight: 0,
  overflowY: 'auto',
  padding: '0 8px',
  display: 'flex',
  flexDirection: 'column',
  gap: 6,
} as const;

/** The page's one top-level view; it holds all of the page's state. */
export function MainWindow() {
  const { pendingUpdate, dismissUpdate } = useUpdateCheck();
  const [langMenuOpen, setLangMenuOpen] = useState(false);
  const [langSearch, setLangSearch] = useState('');
  const [fontPanelOpen, setFontPanelOpen] = useState(false);
  const [themeMenuOpen, setThemeMenuOpen] = useState(false);
  const [showVoiceTone, setShowVoiceTone] = useState(false);
  const [showEqualizer, setShowEqualizer] = useState(false);
  const langDropdown = useRef<HTMLDivElement>(null);
  const themeDropdown = useRef<HTMLDivElement>(null);

  // Mount order matters for the commands sent at start: the update check (first), menus, key,
  // settings, sources, then the window and the player's defaults.
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (!langDropdown.current?.contains(target)) setLangMenuOpen(false);
      if (!themeDropdown.current?.contains(target)) setThemeMenuOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, []);

  const account = useAccount();
  const settings = useSettingsCycle();
  const sources = useAudioSources();
  const { config, setSetting, flushConfigSave, pushDefaultsToPlayer } = settings;
  const { renderer: history, listRef: historyListRef } = useHistoryRenderer(config.app_mode);
  // Before the process ends, a settings change still waiting for its save is written.
  const historyActions = useHistoryActions(history, flushConfigSave);
  const { quitApp } = historyActions;

  // A close request of the system ends the application at once: no question, no saving.
  useEffect(() => {
    const registration = appWindow.onCloseRequested(quitApp);
    return () => {
      registration.then((off) => off()).catch(ignore);
    };
  }, [quitApp]);

  const session = useLiveSession({
    config,
    setSetting,
    suspendConfigSave: settings.suspendConfigSave,
    resumeConfigSave: settings.resumeConfigSave,
    apiKey: account.apiKey,
    showOptions: account.showOptions,
    setShowOptions: account.setShowOptions,
    appsLoading: sources.appsLoading,
    history,
  });

  useEffect(() => {
    // Start-up shows the window too; this only matters when it did not, so a refusal is ignored.
    appWindow.show().catch(ignore);
    pushDefaultsToPlayer();
  }, [pushDefaultsToPlayer]);

  const handleVolumeChange = useCallback(
    (volume: number) => {
      setSetting('volume', volume);
      setVolume(volume).catch((error) => console.error('Failed to set volume:', error));
    },
    [setSetting],
  );

  // Opening the voice dialog turns the stretch on; the dialog opens whether the player heard it.
  const openVoiceTone = () => {
    setShowVoiceTone(true);
    setSetting('stretch_enabled', true);
    setStretchEnabled(true).catch(ignore);
  };

  const optionsButton = (
    <button type="button" className="api-btn" onClick={() => account.setShowOptions(true)}>
      <GearIcon />
      <span>Options</span>
    </button>
  );

  const optionsDialog = account.showOptions && (
    <OptionsDialog
      apiKey={account.apiKey}
      onApiKeyChange={account.setApiKey}
      autoStopMinutes={config.auto_stop_minutes}
      onAutoStopChange={(minutes) => setSetting('auto_stop_minutes', minutes)}
      signingIn={account.signingIn}
      signInError={account.signInError}
      signInSucceeded={account.signInSucceeded}
      onBrowserSignIn={() => void account.handleBrowserSignIn()}
      onClose={() => account.setShowOptions(false)}
      onSave={() => {
        account.saveApiKey();
        account.setShowOptions(false);
      }}
    />
  );

  const titleBar = <TitleBar onClose={historyActions.handleClose} volume={config.volume} onVolumeChange={handleVolumeChange} />;

  const translate = config.app_mode === 'translate';
  const languageDropdown = (languages: typeof translateLanguages) => (
    <LanguageDropdown
      languages={languages}
      selected={config.target_lang}
      onSelect={(code) => setSetting('target_lang', code)}
      open={langMenuOpen}
      onOpenChange={setLangMenuOpen}
      search={langSearch}
      onSearchChange={setLangSearch}
      containerRef={langDropdown}
    />
  );
  const micPicker = (wide: boolean) => (
    <MicPicker
      mics={sources.mics}
      selectedMic={config.selected_mic}
      onSelect={(id) => setSetting('selected_mic', id)}
      wide={wide}
    />
  );

  // Both voice pickers edit the same setting; a voice missing from one list stays in force.
  const voiceSelect = (voices: readonly Voice[], className: string) => (
    <select
      className={className}
      aria-label="Voice"
      value={config.voice}
      onChange={(e) => setSetting('voice', e.target.value)}
    >
      {voices.map((v) => (
        <option key={v.id} value={v.id}>
          {v.name}
        </option>
      ))}
    </select>
  );

  // Without a key only the title bar and the way to the Options dialog are offered, so the
  // window can still be moved, closed and given a key. The dialog keeps its place in the tree
  // either way, so typing the first character of a key does not remount it.
  const showLayout = !account.keyLoaded || account.apiKey !== '';

  return (
    <div className="app" style={{ gap: 6 }}>
      {titleBar}
      {showLayout && (
        <HeaderPanel
          appMode={config.app_mode}
          running={session.isActive}
          onTranslateMode={() => setSetting('app_mode', 'translate')}
        />
      )}
      <div className="app-body" style={APP_BODY_STYLE}>
        <div className="header-row">
          <div className="header-spacer" />
          {showLayout && translate && (
            <>
              <button
                type="button"
                className="voice-tone-btn"
                title="Voice & Tone Settings"
                aria-label="Voice & Tone Settings"
                onClick={openVoiceTone}
              >
                <MusicNoteIcon />
              </button>
              <button type="button" className="footer-btn" title="Equalizer" onClick={() => setShowEqualizer(true)}>
                <SlidersIcon />
                <span>Equalizer</span>
              </button>
            </>
          )}
          {showLayout && (
            <span className={session.engineState === 'Streaming' ? 'status-value status-streaming' : 'status-value'}>
              {session.statusText}
            </span>
          )}
          {optionsButton}
        </div>
        {showLayout && (
          <>
            {translate ? (
              <>
                {session.isActive ? (
                  <InputLevelBars level={session.inputLevel} active={session.isActive} />
                ) : (
                  <>
                    <InputModeSelector inputMode={config.input_mode} onChange={(mode) => setSetting('input_mode', mode)} />
                    {config.input_mode === 'Application' ? (
                      <AppPicker
                        apps={sources.apps}
                        loading={sources.appsLoading}
                        selectedPid={config.selected_app_pid}
                        onSelect={(pid) => setSetting('selected_app_pid', pid)}
                      />
                    ) : (
                      micPicker(false)
                    )}
                  </>
                )}
                <div className="picker-row">
                  {languageDropdown(translateLanguages)}
                  {voiceSelect(realtimeVoices, 'voice-select')}
                </div>
              </>
            ) : (
              <div className="agent-panel">
                <div className="mode-switch">
                  <button type="button" className="mode-switch-btn active" title="Talk">
                    <MicIcon />
                    <span>Talk</span>
                  </button>
                </div>
                <div className="agent-panel-body">
                  <div className="picker-row">
                    {languageDropdown(agentLanguages)}
                    {voiceSelect(agentVoices, 'voice-select voice-select--agent')}
                  </div>
                  {micPicker(true)}
                </div>
              </div>
            )}

            <div className="start-btn-section">
              <StartButton
                isRunning={session.showsStop}
                onClick={session.showsStop ? session.handleStop : session.handleStart}
                disabled={session.showsStop ? false : session.isStartDisabled}
                level={session.outputLevel}
              />
              <div className="session-timer">
                <span className="timer-icon">⏱</span>
                <span className="timer-value">{session.sessionTime}</span>
              </div>
            </div>

            <div className="history-footer-split">
              <div className="history-section">
                <div className="history-list">
                  <div className="history-wave-bg">
                    <HistoryWave level={session.outputLevel} color="#3b82f6" active={session.isActive} />
                  </div>
                  <div
                    ref={historyListRef}
                    className="history-text-scroll"
                    style={{ fontSize: `${config.font_size}px`, maxHeight: '90%' }}
                  />
                  <div className="history-overlay-controls">
                    <div className="font-toggle-wrap">
                      <button
                        type="button"
                        className={fontPanelOpen ? 'font-toggle-btn open' : 'font-toggle-btn'}
                        title="Font settings"
                        aria-label="Font settings"
                        aria-expanded={fontPanelOpen}
                        onClick={() => setFontPanelOpen((open) => !open)}
                      >
                        <LetterTIcon />
                      </button>
                      <span className="history-speed-label">--</span>
                    </div>
                    {fontPanelOpen && (
                      <FontPanel
                        fontSize={config.font_size}
                        onFontSizeChange={(size) => setSetting('font_size', size)}
                        fontColor={config.font_color}
                        onFontColorChange={(color) => setSetting('font_color', color)}
                      />
                    )}
                    <ThemeDropdown
                      theme={config.theme}
                      onThemeChange={(theme) => setSetting('theme', theme)}
                      open={themeMenuOpen}
                      onOpenChange={setThemeMenuOpen}
                      containerRef={themeDropdown}
                    />
                  </div>
                </div>
              </div>
              <AppFooter actions={<HistoryActions actions={historyActions} />} />
            </div>
          </>
        )}
        {showLayout && showEqualizer && <EqualizerDialog onClose={() => setShowEqualizer(false)} />}
        {showLayout && showVoiceTone && (
          <VoiceToneDialog
            stretchSemitones={config.stretch_semitones}
            setStretchSemitones={(value) => setSetting('stretch_semitones', value)}
            stretchFormant={config.stretch_formant}
            setStretchFormant={(value) => setSetting('stretch_formant', value)}
            stretchTonality={config.stretch_tonality}
            setStretchTonality={(value) => setSetting('stretch_tonality', value)}
            onClose={() => setShowVoiceTone(false)}
          />
        )}
        {optionsDialog}
        {showLayout && pendingUpdate && <UpdateDialog info={pendingUpdate} onClose={dismissUpdate} />}
      </div>
    </div>
  );
}
