// Production wiring of start-up: the one place where the real settings, shared state and
// command dispatcher are plugged into the shell.
#include "core/util/log.hpp"
#include "desktop/native/app/app_services.hpp"
#include "desktop/native/app/command_handler.hpp"
#include "desktop/native/app/engine/stop_commands.hpp"
#include "desktop/native/app/startup.hpp"
#include "desktop/native/app/translate_state.hpp"
#include "desktop/native/config/config_file.hpp"

#include <memory>

namespace quillon {

AppWiring app_wiring(std::function<AppServices()> make_services) {
  AppWiring wiring;
  // Read once in start-up; handed to the shared state when it is built.
  auto config = std::make_shared<AppConfig>();
  wiring.read_settings = [config] { *config = load_config_file(); };
  wiring.init_first_run_config = [](const std::filesystem::path& dir) { init_config_from_resource(dir); };
  // Engine wiring: filled by build_commands, read by the window-event handler (both on the
  // main/GTK thread, build_commands first).
  auto engine = std::make_shared<std::shared_ptr<const EngineContext>>();
  wiring.build_commands = [config, engine, make_services](Emitter& events) -> CommandHandler {
    // The shared state lives as long as the dispatcher that holds its copies.
    const TranslateState state = TranslateState::create(*config, pulse_player_factory());
    const AppServices services = make_services();
    *engine = make_engine_context(state, events, services);
    auto handler = make_command_handler(state, events, {}, [&](CommandRegistry& registry) {
      if (auto s = register_app_commands(registry, *engine, services); !s) return s;
      // The page's event road lives for the whole run: shared without ownership.
      return register_speech_commands(registry, state,
                                      std::shared_ptr<Emitter>(std::shared_ptr<Emitter>{}, &events),
                                      services.speech);
    });
    if (!handler) {
      // A body that does not match its row: a build fault, not a user's one. The window still
      // opens and every command answers "Command <name> not found".
      log::error("[START] Command dispatcher could not be built: {}", handler.error());
      return {};
    }
    return std::move(handler).value();
  };
  wiring.on_window_event = [engine](WindowEvent) {
    if (*engine) on_window_closing(**engine);
  };
  return wiring;
}

AppWiring production_wiring() { return app_wiring(production_services); }

}  // namespace quillon
