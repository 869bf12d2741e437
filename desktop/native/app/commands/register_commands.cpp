#include "desktop/native/app/commands/register_commands.hpp"

#include "core/engine/session_commands.hpp"

#include <utility>

namespace quillon {

Status register_session_time_commands(CommandRegistry& registry,
                                      std::shared_ptr<SessionManager> session) {
  if (auto s = registry.add("get_session_time", [session] { return get_session_time(*session); });
      !s) {
    return s;
  }
  if (auto s = registry.add("was_user_stopped", [session] { return was_user_stopped(*session); });
      !s) {
    return s;
  }
  return registry.add("get_elapsed_seconds",
                      [session = std::move(session)] { return get_elapsed_seconds(*session); });
}

}  // namespace quillon
