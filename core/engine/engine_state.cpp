/*
 * Turns an engine state into text for the page: a bare name, a name with the quoted error message,
 * or a JSON string. `text` and `event_payload` both build on `name`, so renaming a state there
 * changes both outputs. Messages are escaped one Unicode scalar at a time.
 */
#include "core/engine/engine_state.hpp"

#include "core/util/unicode.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

namespace quillon {
namespace {

bool is_printable(char32_t c) {
  // Judges by general category, so space separators such as U+00A0 count as printable. Which code
  // points are unassigned depends on the ICU version in use.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:         // Cc
    case U_FORMAT_CHAR:          // Cf
    case U_LINE_SEPARATOR:       // Zl
    case U_PARAGRAPH_SEPARATOR:  // Zp
    case U_SURROGATE:            // Cs
    case U_PRIVATE_USE_CHAR:     // Co
    case U_UNASSIGNED:           // Cn
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string_view EngineState::name() const noexcept {
  switch (kind_) {
    case Kind::Idle:
      return "Idle";
    case Kind::Connecting:
      return "Connecting";
    case Kind::Streaming:
      return "Streaming";
    case Kind::Stopping:
      return "Stopping";
    case Kind::Error:
      return "Error";
  }
  // Reached only if `kind_` holds a value outside the enum.
  return "Idle";
}

std::string EngineState::text() const {
  if (kind_ != Kind::Error) return std::string(name());
  return "Error(" + quote_escaped(message_) + ")";
}

// The dump adds the JSON quotes, so Streaming becomes "Streaming" with them included.
std::string EngineState::event_payload() const { return nlohmann::json(name()).dump(); }

std::string quote_escaped(std::string_view text) {
  std::string out;
  // Room for the text and two quotes; escapes can make the string grow further.
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unicode::Scalar s : unicode::Scalars(text)) {
    switch (s.value) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_printable(s.value)) {
          unicode::append_utf8(out, s.value);
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(s.value));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace quillon
