// JSON helpers over nlohmann/json: a strict reader for incoming records and exact writers.
//
// Reader: refuses what nlohmann would accept silently (a byte-order mark, a member given twice,
// unbounded nesting) and reports every fault with its 1-based line and column. Error texts name
// the kind of fault and its place only; they never quote the input, which may carry keys.
//
// Writers: compact and 2-space pretty. `nlohmann::json` objects come out with their keys in
// ascending byte order (std::map), `nlohmann::ordered_json` objects in insertion order. Floats use
// `format_f64`; invalid UTF-8 inside strings is replaced by U+FFFD, never thrown.
//
// Thread-safety: every function is reentrant; nothing here holds state between calls.
#pragma once

#include "core/util/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::json {

// A place in the input text. `line` and `column` are 1-based; the column counts characters
// (UTF-8 code points), `offset` counts bytes from the start (0-based).
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t offset = 0;
};

enum class ReadErrorKind {
  Syntax,         // not JSON: unexpected character, bad number, bad escape, end of input
  ByteOrderMark,  // the text starts with U+FEFF
  Duplicate,      // a member key given twice in one object
  TooDeep,        // more nested arrays/objects than ReadOptions::max_depth
  Trailing,       // something other than white space after the value
  InvalidUtf8,    // a byte sequence that is not UTF-8 (or a lone surrogate escape)
};

struct ReadError {
  std::string message;  // kind of fault only, e.g. "duplicate member"; never input text
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t offset = 0;
  ReadErrorKind kind = ReadErrorKind::Syntax;
  // Nesting level of the container the fault is in (1 = members of the top-level value).
  std::size_t depth = 0;
  // For Duplicate only: the repeated key, so a record reader can name its own field. It is input
  // text: never put it into a message unless it is one of the caller's known names.
  std::string key;

  // "<message> at line L column C": the text callers hand on.
  [[nodiscard]] std::string text() const;
};

// Reported after each value has been read completely (leaf or container), in document order.
struct ValueEnd {
  std::size_t depth = 0;       // 0 = the top-level value, 1 = its members/elements, ...
  std::string_view key;        // member key (decoded) when the value is an object member
  std::size_t index = 0;       // element index when the value is an array element
  bool in_object = false;      // true: `key` is set; false: `index` is set (or depth 0)
  Position last;               // the value's last character
};

struct ReadOptions {
  // Deepest allowed nesting of arrays and objects; the top-level container is level 1.
  std::size_t max_depth = 64;
  // Decides whether a repeated member key is accepted (the later value then wins).
  // Empty: every duplicate is refused.
  std::function<bool(std::string_view key)> allow_duplicate;
  // Optional observer of value ends (record readers use it to place their own errors).
  std::function<void(const ValueEnd&)> on_value;
};

// The value or the structured error of one strict read.
template <class J>
struct ReadOutcome {
  std::optional<J> value;
  ReadError error;  // meaningful only when !value

  [[nodiscard]] bool ok() const noexcept { return value.has_value(); }
};

// Strict readers. Accepted: exactly one JSON value surrounded by optional space, tab, CR, LF.
// Integers without fraction or exponent become number_unsigned (>= 0) or number_integer (< 0);
// beyond 64 bits they become floats. A float beyond the double range reads as +-infinity so that
// record readers can refuse it with their own value error.
[[nodiscard]] ReadOutcome<nlohmann::json> read_strict_detailed(std::string_view text,
                                                               const ReadOptions& options = {});
[[nodiscard]] ReadOutcome<nlohmann::ordered_json> read_strict_ordered_detailed(
    std::string_view text, const ReadOptions& options = {});

// The same, with the error as its text ("<message> at line L column C").
[[nodiscard]] Result<nlohmann::json> read_strict(std::string_view text,
                                                 const ReadOptions& options = {});
[[nodiscard]] Result<nlohmann::ordered_json> read_strict_ordered(std::string_view text,
                                                                 const ReadOptions& options = {});

// Writers. Compact: no white space between tokens. Pretty: two spaces per level, ": " after keys,
// one member or element per line, "[]" / "{}" when empty, no line break after the last line.
[[nodiscard]] std::string write_compact(const nlohmann::json& value);
[[nodiscard]] std::string write_compact(const nlohmann::ordered_json& value);
[[nodiscard]] std::string write_pretty(const nlohmann::json& value);
[[nodiscard]] std::string write_pretty(const nlohmann::ordered_json& value);

// Shortest decimal text that reads back as the same value, JSON style: a whole value keeps one
// decimal zero ("-12.0"), very large or small magnitudes use an exponent ("1e21", "1.5e-7"),
// non-finite values give "null". format_f32 reads back as the same 32-bit value (0.3f -> "0.3");
// format_f64 as the same 64-bit value (double(0.3f) -> "0.30000001192092896").
[[nodiscard]] std::string format_f32(float value);
[[nodiscard]] std::string format_f64(double value);

// The double whose format_f64 text equals format_f32(value): store a 32-bit value with it when
// the written JSON must show the 32-bit form (0.3f is written as 0.3, not 0.30000001192092896).
// Non-finite values pass through (and are written as null).
[[nodiscard]] double exact_f32(float value);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF): the reader's own test, for text files read beside JSON ones.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// Log-line form of a number: shortest round-trip digits, never an exponent, a whole value
// without a fraction (-12.0 -> "-12", 0.5 -> "0.5"); non-finite values as "NaN", "inf", "-inf".
[[nodiscard]] std::string format_log_number(double value);

}  // namespace quillon::json
