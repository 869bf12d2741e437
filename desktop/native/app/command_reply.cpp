/*
 * Wraps an error text, quoted and escaped as JSON, in a failed outcome.
 */
#include "desktop/native/app/command_reply.hpp"

namespace quillon {

CommandOutcome reject_with(std::string_view message) {
  return CommandOutcome{false, json::write_compact(nlohmann::json(std::string(message)))};
}

}  // namespace quillon
