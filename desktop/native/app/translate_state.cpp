/*
 * Builds the application's shared state and turns a history entry into JSON. Creation opens the
 * player first, from the configured volume and speed, then allocates each shared member, and moves
 * the configuration in last.
 */
#include "desktop/native/app/translate_state.hpp"

namespace quillon {

nlohmann::ordered_json to_json(const HistoryEntry& entry) {
  nlohmann::ordered_json out;
  // An ordered_json keeps insertion order, so the order of these assignments is the order of the
  // keys in the text.
  out["id"] = entry.id;
  out["text"] = entry.text;
  out["timestamp"] = entry.timestamp;
  return out;
}

TranslateState TranslateState::create(AppConfig config, const AudioPlayerFactory& make_player) {
  TranslateState state;
  std::shared_ptr<AudioPlayer> player;
  if (make_player) {
    player = make_player(static_cast<float>(config.volume), static_cast<float>(config.speed));
  }
  state.engine_state = std::make_shared<Locked<EngineState>>(EngineState::idle());
  state.history = std::make_shared<Locked<std::vector<HistoryEntry>>>();
  state.history_backup = std::make_shared<Locked<std::optional<std::vector<HistoryEntry>>>>();
  // The lock object exists even without a player; only the pointer inside is null, so users such
  // as tts_play test that pointer under the lock.
  state.audio_player = std::make_shared<Locked<std::shared_ptr<AudioPlayer>>>(std::move(player));
  state.settings = std::make_shared<HeldSettings>(AppSettings{});
  state.next_history_id = std::make_shared<Locked<std::uint32_t>>(0U);
  state.input_level = make_shared_level(0.0F);
  state.session = std::make_shared<SessionManager>();
  state.capture_stop = std::make_shared<Locked<StopFlag>>();
  state.stt_stop_flag = std::make_shared<Locked<StopFlag>>();
  state.last_tts_audio = std::make_shared<Locked<std::optional<std::vector<std::uint8_t>>>>();
  state.config = std::make_shared<HeldConfig>(std::move(config));
  return state;
}

}  // namespace quillon
