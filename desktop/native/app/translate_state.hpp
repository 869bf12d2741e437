// TranslateState: the one shared state of the application.
//
// A small value of twelve shared references: copying it copies the references, so every copy
// works on the same members, which live as long as any copy does. Start-up builds it once
// (TranslateState::create) and hands copies to command bodies and engine threads.
//
// Locks: every member but `input_level` (an atomic) and `session` (which locks its own parts)
// has a lock of its own. Take them one at a time, except in this order when nested:
// history_backup, then next_history_id, then history. Never hold one while waiting for an engine
// thread. A member's lock may be held while calling into the object it guards (AudioPlayer::stop
// under `audio_player`).
#pragma once

#include "core/audio/level.hpp"
#include "core/engine/engine_state.hpp"
#include "core/engine/session_manager.hpp"
#include "desktop/native/app/locked.hpp"
#include "desktop/native/config/app_config.hpp"
#include "desktop/native/config/app_settings.hpp"
#include "desktop/native/config/config_commands.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

class AudioPlayer;  // the output player (core/audio)

// Opens the output player with the configured volume and speed (each clamped by the player
// itself); nullptr when no output device or format could be opened. Production start-up passes
// the PulseAudio player's factory; without one the state has no player for the whole run.
using AudioPlayerFactory = std::function<std::shared_ptr<AudioPlayer>(float volume, float speed)>;

// One entry of the native history list.
struct HistoryEntry {
  std::uint32_t id = 0;
  std::string text;
  std::string timestamp;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// {"id":..,"text":..,"timestamp":..}, in that order.
[[nodiscard]] nlohmann::ordered_json to_json(const HistoryEntry& entry);

// A stop flag shared between its member and the activity that watches it. Raising stores true;
// a new activity gets a new flag, created lowered; a raised flag is never lowered for reuse.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct TranslateState {
  // Builds the twelve members at their initial values: engine state Idle, empty history, no
  // backup, the player from `make_player` (volume and speed of `config`, narrowed to 32 bits) or
  // none, default AppSettings, history id 0, input level 0.0, a fresh SessionManager, no flags,
  // no synthesized speech, and `config`. Never fails; a missing player is not logged.
  [[nodiscard]] static TranslateState create(AppConfig config,
                                             const AudioPlayerFactory& make_player = {});

  std::shared_ptr<Locked<EngineState>> engine_state;
  std::shared_ptr<Locked<std::vector<HistoryEntry>>> history;
  std::shared_ptr<Locked<std::optional<std::vector<HistoryEntry>>>> history_backup;
  // Set once by create and never replaced; nullptr inside means there is no player.
  std::shared_ptr<Locked<std::shared_ptr<AudioPlayer>>> audio_player;
  std::shared_ptr<HeldSettings> settings;
  std::shared_ptr<Locked<std::uint32_t>> next_history_id;
  SharedLevel input_level;  // written by the audio sources while they capture
  std::shared_ptr<SessionManager> session;
  std::shared_ptr<Locked<StopFlag>> capture_stop;   // the current session's source flag, or null
  std::shared_ptr<Locked<StopFlag>> stt_stop_flag;  // the speech-to-text session's flag, or null
  // The last synthesized speech: 16-bit little-endian mono PCM at 24000 Hz.
  std::shared_ptr<Locked<std::optional<std::vector<std::uint8_t>>>> last_tts_audio;
  std::shared_ptr<HeldConfig> config;
};

}  // namespace quillon
