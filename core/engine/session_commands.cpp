/*
 * Answers three session-time queries by reading the session manager and letting nlohmann::json
 * turn the text, flag or whole number into a JSON value.
 */
#include "core/engine/session_commands.hpp"

namespace quillon {

nlohmann::json get_session_time(const SessionManager& session) {
  return session.session_time_text();
}

nlohmann::json was_user_stopped(const SessionManager& session) {
  return session.was_user_stopped();
}

nlohmann::json get_elapsed_seconds(const SessionManager& session) {
  return session.elapsed_secs();
}

}  // namespace quillon
