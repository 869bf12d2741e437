#include "desktop/native/app/command_handler.hpp"

#include "desktop/native/app/commands/register_commands.hpp"

#include <memory>
#include <utility>

namespace quillon {

Result<std::function<bool(CommandMessage&)>> make_command_handler(const TranslateState& state,
                                                                  Emitter& events,
                                                                  DispatcherOptions options,
                                                                  const RegisterMore& register_more) {
  static_cast<void>(events);  // no registered body emits yet; stop and start will
  CommandRegistry registry;
  if (auto s = register_commands(registry, state); !s) return std::move(s).take_error();
  if (register_more) {
    if (auto s = register_more(registry); !s) return std::move(s).take_error();
  }
  auto dispatcher = std::make_shared<Dispatcher>(std::move(registry), options);
  return std::function<bool(CommandMessage&)>(
      [dispatcher](CommandMessage& message) { return dispatcher->invoke_handler(message); });
}

}  // namespace quillon
