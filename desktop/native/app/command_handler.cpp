/*
 * Collects the command bodies in a local registry, then hands it to a dispatcher behind a single
 * callable. Any registration failure returns before a dispatcher exists.
 */
#include "desktop/native/app/command_handler.hpp"

#include "desktop/native/app/commands/register_commands.hpp"

#include <memory>
#include <utility>

namespace quillon {

Result<std::function<bool(CommandMessage&)>> make_command_handler(const TranslateState& state,
                                                                  Emitter& events,
                                                                  DispatcherOptions options,
                                                                  const RegisterMore& register_more) {
  CommandRegistry registry;
  if (auto s = register_commands(registry, state); !s) return std::move(s).take_error();
  if (auto s = register_update_commands(
          registry, std::make_shared<Updater>(default_updater_options()), events);
      !s) {
    return std::move(s).take_error();
  }
  if (register_more) {
    if (auto s = register_more(registry); !s) return std::move(s).take_error();
  }
  // The registry is moved away here, so every body must be added above this line.
  auto dispatcher = std::make_shared<Dispatcher>(std::move(registry), options);
  // std::function needs a copyable target, hence the shared pointer: all copies of the handler
  // drive one dispatcher.
  return std::function<bool(CommandMessage&)>(
      [dispatcher](CommandMessage& message) { return dispatcher->invoke_handler(message); });
}

}  // namespace quillon
