#include "desktop/native/app/command_reply.hpp"

namespace quillon {

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CommandOutcome reject_with(std::string_view message) {
  return CommandOutcome{false, compact_json(nlohmann::json(std::string(message)))};
}

}  // namespace quillon
