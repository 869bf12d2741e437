// Process start-up: environment, settings, shared state and dispatcher, application context,
// then window "main" and the event loop.
#pragma once

#include "core/engine/emitter.hpp"
#include "desktop/native/platform/assets.hpp"
#include "desktop/native/platform/shell.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace quillon {

// What start-up wires into the shell. Production values come from production_wiring()
// (wiring.cpp); tests run the same start-up with their own.
struct AppWiring {
  // Reads the user's settings once (config.json, logging its outcome) and keeps them for
  // build_commands. Runs on the main thread before anything else is built.
  std::function<void()> read_settings;
  // Builds the shared application state from those settings and returns the command
  // dispatcher; `events` is the page's event road for the whole run.
  std::function<CommandHandler(Emitter& events)> build_commands;
  // Window "main" is asked to close or is destroyed.
  WindowEventHandler on_window_event;
  // First-run settings file from the application's resource folder.
  std::function<void(const std::filesystem::path& resource_dir)> init_first_run_config;
  // Called once window "main" is shown, on the GTK thread (the app's test build drives its page
  // from here). Production leaves it empty.
  std::function<void(Shell&)> after_show;
  // Which page console messages reach the output; the build's choice when empty (tests pick).
  std::optional<PageConsole> page_console;
};

struct AppServices;
// Start-up wired to the collaborators `make_services` builds (called once, on the main thread,
// when the command dispatcher is built).
AppWiring app_wiring(std::function<AppServices()> make_services);
// app_wiring(production_services).
AppWiring production_wiring();

// Runs the application on the calling (main) thread and returns its exit code when window
// "main" has been destroyed. Exits the process with 101 when the application context cannot be
// built from `assets` or the shell cannot start.
int run(const AssetSet& assets, AppWiring wiring);

// The whole setup hook after the first-run settings: place window "main" on its monitor, show it
// and give it the focus. Failures are dropped; without a monitor the window keeps its place.
void place_show_and_focus(Shell& shell);

}  // namespace quillon
