// Registration of the command bodies, one function per theme, each binding its bodies to the
// parts of the shared state it uses. Start-up registers every theme once, before it hands the
// registry to the Dispatcher; a failure is a wiring fault (a body that does not match its row).
#pragma once

#include "core/engine/session_manager.hpp"
#include "core/util/result.hpp"
#include "desktop/native/app/command_registry.hpp"

#include <memory>

namespace quillon {

// get_session_time, was_user_stopped, get_elapsed_seconds.
[[nodiscard]] Status register_session_time_commands(CommandRegistry& registry,
                                                    std::shared_ptr<SessionManager> session);

}  // namespace quillon
