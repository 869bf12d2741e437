/*
 * Builds the display text of an error by putting a prefix chosen by its kind before the stored
 * message.
 */
#include "core/engine/engine_error.hpp"

#include <string_view>

namespace quillon {

std::string EngineErrorKind::display() const {
  std::string_view prefix;
  // There is no default case, so compilers that check enum switches can point out a new kind; one
  // left out would show its message without a prefix.
  switch (kind_) {
    case Kind::Network:
      prefix = "Network error: ";
      break;
    case Kind::Protocol:
      prefix = "Protocol error: ";
      break;
    case Kind::Auth:
      prefix = "Authentication error: ";
      break;
    case Kind::Audio:
      prefix = "Audio hardware error: ";
      break;
    case Kind::Serialization:
      prefix = "Serialization error: ";
      break;
    case Kind::Base64:
      prefix = "Base64 error: ";
      break;
    case Kind::Server:
      prefix = "Server error: ";
      break;
    case Kind::Conflict:
      prefix = "API conflict / rate limited: ";
      break;
    case Kind::Internal:
      prefix = "Internal error: ";
      break;
    case Kind::Unknown:
      // Returns directly because this kind has a whole sentence and no message to append.
      return "Unknown error occurred";
  }
  std::string out(prefix);
  out += message_;
  return out;
}

}  // namespace quillon
