// Production wiring of start-up: the one place where the real settings, shared state and
// command dispatcher are plugged into the shell.
#include "desktop/native/app/startup.hpp"

namespace quillon {

AppWiring production_wiring() {
  AppWiring wiring;
  // SEAM(settings): read_settings = load_config_file(config_path()) into the AppConfig that
  // build_commands hands to TranslateState::new; init_first_run_config =
  // init_config_from_resource. Both land with the settings module.
  // SEAM(dispatch): build_commands = TranslateState::new(config, events) + invoke_handler;
  // on_window_event = the window-event handler. Until the dispatcher lands no command is
  // registered, so every call is answered "Command <name> not found".
  return wiring;
}

}  // namespace quillon
