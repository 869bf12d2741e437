#include "core/engine/payloads.hpp"

#include <nlohmann/json.hpp>

namespace quillon {

std::string TimedText::to_json() const {
  nlohmann::json j = {{"text", text}, {"total_ms", total_ms}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string AudioLevel::to_json() const {
  // nlohmann::json keeps object keys sorted and writes non-finite numbers as null.
  nlohmann::json j = {
      {"buffer_ms", buffer_ms},
      {"input", static_cast<double>(input)},
      {"output", static_cast<double>(output)},
      {"total_ms", total_ms},
  };
  return j.dump();
}

}  // namespace quillon
