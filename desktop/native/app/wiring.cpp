// Production wiring of start-up: the one place where the real settings, shared state and
// command dispatcher are plugged into the shell.
#include "core/audio/player/audio_player.hpp"
#include "core/util/log.hpp"
#include "desktop/native/app/command_handler.hpp"
#include "desktop/native/app/startup.hpp"
#include "desktop/native/app/translate_state.hpp"
#include "desktop/native/config/config_file.hpp"

#include <memory>

namespace quillon {

namespace {

// The PulseAudio player at the configured volume and speed (the player clamps both). Without a
// usable output device there is no player for the whole run, and that is not logged.
std::shared_ptr<AudioPlayer> open_output_player(float volume, float speed) {
  auto created = AudioPlayer::create();
  if (!created) return nullptr;
  std::shared_ptr<AudioPlayer> player = std::move(created).value();
  player->set_volume(volume);
  player->set_speed(speed);
  return player;
}

}  // namespace

AppWiring production_wiring() {
  AppWiring wiring;
  // Read once in start-up; handed to the shared state when it is built.
  auto config = std::make_shared<AppConfig>();
  wiring.read_settings = [config] { *config = load_config_file(); };
  wiring.init_first_run_config = [](const std::filesystem::path& dir) { init_config_from_resource(dir); };
  wiring.build_commands = [config](Emitter& events) -> CommandHandler {
    // The shared state lives as long as the dispatcher that holds its copies.
    const TranslateState state = TranslateState::create(*config, open_output_player);
    auto handler = make_command_handler(state, events);
    if (!handler) {
      // A body that does not match its row: a build fault, not a user's one. The window still
      // opens and every command answers "Command <name> not found".
      log::error("[START] Command dispatcher could not be built: {}", handler.error());
      return {};
    }
    return std::move(handler).value();
  };
  // The window-event handler joins with the engine's stop path.
  return wiring;
}

}  // namespace quillon
