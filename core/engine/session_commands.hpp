// Bodies of the synchronous session-time commands; the dispatcher sends the returned value as
// the command's reply.
#pragma once

#include "core/engine/session_manager.hpp"

#include <nlohmann/json.hpp>

namespace quillon {

// `get_session_time`: the timer as text, "MM:SS" or "HH:MM:SS".
[[nodiscard]] nlohmann::json get_session_time(const SessionManager& session);
// `was_user_stopped`: whether the user stopped the last session.
[[nodiscard]] nlohmann::json was_user_stopped(const SessionManager& session);
// `get_elapsed_seconds`: whole seconds of the timer.
[[nodiscard]] nlohmann::json get_elapsed_seconds(const SessionManager& session);

}  // namespace quillon
