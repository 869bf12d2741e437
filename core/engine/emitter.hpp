// Emitter: the one road from native code to the page's event listeners.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

// Sends named events with a JSON payload to the page.
// Thread contract: callable from any thread; `emit` only enqueues, never blocks and never fails
// the caller (a failed delivery is dropped silently).
class Emitter {
 public:
  virtual ~Emitter() = default;
  // `event` is the event's name ("engine-state", ...); `payload_json` is compact JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace quillon
