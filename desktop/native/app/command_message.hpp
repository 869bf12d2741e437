// The message that carries one command call from the page to its body and back.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace quillon {

// One outcome of a command call: `ok` resolves the page's promise with `json`, otherwise the
// promise is rejected with `json` (a JSON value; command errors are JSON strings).
struct CommandOutcome {
  bool ok = true;
  std::string json;  // compact JSON text
};

// One command call. `reply` must be called exactly once, from any thread.
struct CommandMessage {
  std::string name;
  nlohmann::json args;  // the page's argument object
  std::function<void(CommandOutcome)> reply;
};

}  // namespace quillon
