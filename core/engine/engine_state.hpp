// EngineState: the state of the translation engine as the page sees it.
// Kept in the shared application state under that member's lock; this type has no lock itself.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

class EngineState {
 public:
  enum class Kind { Idle, Connecting, Streaming, Stopping, Error };

  EngineState() = default;  // Idle
  static EngineState idle() { return EngineState(Kind::Idle, {}); }
  static EngineState connecting() { return EngineState(Kind::Connecting, {}); }
  static EngineState streaming() { return EngineState(Kind::Streaming, {}); }
  static EngineState stopping() { return EngineState(Kind::Stopping, {}); }
  // `message` is the same text that the failure sent to the page as "engine-error".
  static EngineState error(std::string message) { return EngineState(Kind::Error, std::move(message)); }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The Error message; empty for every other kind.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  // The bare variant name: "Idle", "Connecting", "Streaming", "Stopping" or "Error".
  [[nodiscard]] std::string_view name() const noexcept;

  // The text the `get_engine_state` command answers: the name, and for Error the message quoted
  // and escaped, e.g. Error("a\"b\nc").
  [[nodiscard]] std::string text() const;

  // The payload of the "engine-state" event: the name as a JSON string, never the message.
  [[nodiscard]] std::string event_payload() const;

  friend bool operator==(const EngineState&, const EngineState&) = default;

 private:
  EngineState(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_ = Kind::Idle;
  std::string message_;
};

// `text` between double quotes with '"' and '\' escaped, \t \r \n \0 for those characters, and
// \u{hex} (lower case) for other characters that cannot be printed (general categories Cc, Cf,
// Zl, Zp, Cs, Co, Cn). Ill-formed UTF-8 is shown as U+FFFD.
[[nodiscard]] std::string quote_escaped(std::string_view text);

}  // namespace quillon
