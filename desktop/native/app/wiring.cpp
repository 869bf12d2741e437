// Production wiring of start-up: the one place where the real settings, shared state and
// command dispatcher are plugged into the shell.
#include "desktop/native/app/startup.hpp"
#include "desktop/native/config/config_file.hpp"

#include <memory>

namespace quillon {

AppWiring production_wiring() {
  AppWiring wiring;
  // Read once in start-up; handed to the shared state when it is built.
  auto config = std::make_shared<AppConfig>();
  wiring.read_settings = [config] { *config = load_config_file(); };
  wiring.init_first_run_config = [](const std::filesystem::path& dir) { init_config_from_resource(dir); };
  // SEAM(dispatch): build_commands = TranslateState::new(*config, events) + the dispatcher's
  // invoke_handler; on_window_event = the window-event handler. Until they land no command is
  // registered, so every call is answered "Command <name> not found".
  return wiring;
}

}  // namespace quillon
