/*
 * Reads JSON strictly into nlohmann values and writes such values back as text. The reader is a
 * recursive descent over one shared cursor; a fault is thrown as an internal exception, caught in
 * run() and turned there from a byte offset into a line and column, so a failed read returns no
 * partial value. The writer recurses over the value and makes float text in two steps, shortest
 * digits first and then their layout. One UTF-8 decoder serves both sides: the reader refuses a
 * broken sequence, the string writer replaces it.
 */
#include "core/util/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace quillon::json {

std::string ReadError::text() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

// Deeper nesting than this is refused whatever the options say: the reader recurses once per
// level and must not run out of stack.
constexpr std::size_t kHardDepthLimit = 1000;

// One step of UTF-8 decoding. On a fault, `length` is the maximal valid prefix (at least 1), so
// each broken sequence is consumed as one unit.
struct Utf8Step {
  std::size_t length = 1;
  bool valid = false;
  char32_t code_point = 0;
};

// Bytes 0x80 to 0xC1 and those above 0xF4 cannot start a sequence. Narrowing the range of the
// first continuation byte is enough to shut out overlong forms, surrogates and values past
// U+10FFFF. E2 82 41 gives an invalid step of length 2, so a caller that skips it resumes at 41
// and keeps that letter. `i` must be below s.size().
Utf8Step decode_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {1, true, b0};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return {1, false, 0};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {k, false, 0};
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return {k, false, 0};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {need + 1, true, cp};
}

// Expects a code point up to U+10FFFF that is not a surrogate; parse_string combines or refuses
// surrogates first. U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Turns byte offsets into line and column. Offsets are mostly asked for in increasing order, so
// it walks forward from the last answer and restarts from the beginning only when sent back.
class Locator {
 public:
  explicit Locator(std::string_view text) : text_(text) {}

  Position at(std::size_t offset) {
    offset = std::min(offset, text_.size());
    if (offset < cached_.offset) cached_ = Position{};
    for (std::size_t i = cached_.offset; i < offset; ++i) {
      const auto b = static_cast<unsigned char>(text_[i]);
      if (b == '\n') {
        ++cached_.line;
        cached_.column = 1;
      } else if ((b & 0xC0) != 0x80) {
        ++cached_.column;
      }
    }
    cached_.offset = offset;
    return cached_;
  }

 private:
  std::string_view text_;
  Position cached_;
};

// Created on first use and kept for the life of the process. Initialising a function-local static
// is thread-safe, so concurrent readers can share it.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Thrown by the Parser methods and caught in run(). `message` points to a string literal, so no
// input text gets into it; `key` is filled for a duplicate member only.
struct Fault {
  ReadErrorKind kind;
  const char* message;
  std::size_t offset;
  std::size_t depth;
  std::string key;
};

// Single use: the cursor is not reset, so run() is called once per object. `i_` is the next unread
// byte; each parse method starts on the first character of its token (parse_value skips white
// space to get there) and leaves `i_` just behind the last one. The text and the options are not
// copied and must outlive the parser.
template <class J>
class Parser {
 public:
  Parser(std::string_view text, const ReadOptions& options)
      : s_(text),
        options_(options),
        max_depth_(std::min(options.max_depth, kHardDepthLimit)),
        locator_(text) {}

  // The value is stored only after the check for trailing text, so a fault leaves it empty. By
  // then the observer has already been told of the top-level value, so its calls do not prove that
  // the read succeeds. Anything thrown other than Fault, such as an exception from a callback,
  // passes through to the caller.
  ReadOutcome<J> run() {
    ReadOutcome<J> outcome;
    try {
      // Tested first because U+FEFF is valid UTF-8 and would otherwise be reported as just an
      // unexpected character.
      if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") {
        throw Fault{ReadErrorKind::ByteOrderMark, "byte-order mark at the start of the text", 0, 0,
                    {}};
      }
      J value = parse_value(0);
      report_end(0, {}, 0, false);
      skip_ws();
      if (i_ < s_.size()) {
        throw Fault{ReadErrorKind::Trailing, "trailing characters after the JSON value", i_, 0, {}};
      }
      outcome.value = std::move(value);
    } catch (Fault& fault) {
      const Position p = locator_.at(fault.offset);
      // The order must match the fields of ReadError: line, column and offset have the same type,
      // so swapping them would still compile.
      outcome.error = ReadError{fault.message, p.line,  p.column,  p.offset,
                                fault.kind,    fault.depth, std::move(fault.key)};
    }
    return outcome;
  }

 private:
  [[noreturn]] void syntax(const char* message, std::size_t offset, std::size_t depth) {
    throw Fault{ReadErrorKind::Syntax, message, offset, depth, {}};
  }

  // Chooses the fault for a place where no token can start: end of input first, since there is no
  // byte to look at, then a broken UTF-8 sequence, then a plain wrong character.
  [[noreturn]] void unexpected(std::size_t depth) {
    if (i_ >= s_.size()) syntax("unexpected end of input", i_, depth);
    if (static_cast<unsigned char>(s_[i_]) >= 0x80 && !decode_utf8(s_, i_).valid) {
      throw Fault{ReadErrorKind::InvalidUtf8, "invalid UTF-8", i_, depth, {}};
    }
    syntax("unexpected character", i_, depth);
  }

  // Tests JSON's four white-space characters by hand; isspace depends on the locale and also
  // accepts form feed and vertical tab.
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }

  // Must run right after the value is read, while `last_` still marks its last character; the next
  // token overwrites it. `key` is a view of a string local to parse_object, so an observer that
  // keeps it must copy it. Members and elements are reported before their container.
  void report_end(std::size_t depth, std::string_view key, std::size_t index, bool in_object) {
    // Returning here also saves the position lookup: without an observer, lines are counted only
    // when the read fails.
    if (!options_.on_value) return;
    ValueEnd end;
    end.depth = depth;
    end.key = key;
    end.index = index;
    end.in_object = in_object;
    end.last = locator_.at(last_);
    options_.on_value(end);
  }

  // `depth` is the level of the value itself: 0 for the top-level value.
  J parse_value(std::size_t depth) {
    skip_ws();
    if (i_ >= s_.size()) unexpected(depth);
    switch (s_[i_]) {
      case '{':
        return parse_object(depth);
      case '[':
        return parse_array(depth);
      case '"': {
        std::string text = parse_string(depth);
        return J(std::move(text));
      }
      case 't':
        literal("true", depth);
        return J(true);
      case 'f':
        literal("false", depth);
        return J(false);
      case 'n':
        literal("null", depth);
        return J(nullptr);
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return parse_number(depth);
        unexpected(depth);
    }
  }

  // Reports the first byte that differs: "nulx" fails at the 'x', "nul" as end of input. What
  // follows the word is left to the caller, so "truex" passes here and fails afterwards as
  // trailing text or a missing separator.
  void literal(std::string_view word, std::size_t depth) {
    for (char c : word) {
      if (i_ >= s_.size() || s_[i_] != c) {
        if (i_ >= s_.size()) syntax("unexpected end of input", i_, depth);
        syntax("invalid literal", i_, depth);
      }
      ++i_;
    }
    last_ = i_ - 1;
  }

  // Depth counts from 0 and levels from 1: with a limit of 64, a container at depth 63 passes and
  // one at depth 64 is refused. Called before the bracket is consumed, so the fault points at it.
  // A limit of 0 still admits a plain string, number or literal.
  void enter(std::size_t depth) {
    if (depth + 1 > max_depth_) {
      throw Fault{ReadErrorKind::TooDeep, "nesting too deep", i_, depth, {}};
    }
  }

  J parse_object(std::size_t depth) {
    enter(depth);
    ++i_;  // '{'
    J object = J::object();
    std::unordered_set<std::string> seen;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      last_ = i_++;
      return object;
    }
    // A comma leads back to the key test, so a trailing comma as in {"a":1,} is refused as a
    // missing member key.
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) unexpected(depth + 1);
      if (s_[i_] != '"') syntax("expected a member key", i_, depth + 1);
      std::string key = parse_string(depth + 1);
      // parse_string has moved behind the closing quote, so this is the quote itself; a duplicate
      // is reported there.
      const std::size_t key_end = i_ - 1;
      const bool repeated = !seen.insert(key).second;
      if (repeated && !(options_.allow_duplicate && options_.allow_duplicate(key))) {
        throw Fault{ReadErrorKind::Duplicate, "duplicate member", key_end, depth + 1, key};
      }
      skip_ws();
      if (i_ >= s_.size()) unexpected(depth + 1);
      if (s_[i_] != ':') syntax("expected ':' after a member key", i_, depth + 1);
      ++i_;
      J value = parse_value(depth + 1);
      report_end(depth + 1, key, 0, true);
      // In an ordered_json object the repeated member keeps the place of the first one.
      object[key] = std::move(value);  // a permitted repeat replaces the earlier value
      skip_ws();
      if (i_ >= s_.size()) unexpected(depth + 1);
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == '}') {
        last_ = i_++;
        return object;
      }
      syntax("expected ',' or '}'", i_, depth + 1);
    }
  }

  J parse_array(std::size_t depth) {
    enter(depth);
    ++i_;  // '['
    J array = J::array();
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      last_ = i_++;
      return array;
    }
    for (std::size_t index = 0;; ++index) {
      // A value must follow each comma, so "[1,]" fails here as an unexpected character at the
      // ']'.
      array.push_back(parse_value(depth + 1));
      report_end(depth + 1, {}, index, false);
      skip_ws();
      if (i_ >= s_.size()) unexpected(depth + 1);
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == ']') {
        last_ = i_++;
        return array;
      }
      syntax("expected ',' or ']'", i_, depth + 1);
    }
  }

  // Reads exactly four hex digits, in either case, so the result is at most 0xFFFF. "00e9" builds
  // 0, 0, 14 and then 14 * 16 + 9 = 233.
  unsigned hex4(std::size_t depth) {
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) syntax("unexpected end of input", i_, depth);
      const char c = s_[i_];
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        syntax("invalid \\u escape", i_, depth);
      }
      value = value * 16 + digit;
      ++i_;
    }
    return value;
  }

  std::string parse_string(std::size_t depth) {
    ++i_;  // opening quote
    std::string out;
    for (;;) {
      const std::size_t run = i_;
      while (i_ < s_.size()) {
        const auto b = static_cast<unsigned char>(s_[i_]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++i_;
      }
      out.append(s_.substr(run, i_ - run));
      if (i_ >= s_.size()) syntax("unterminated string", i_, depth);
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        last_ = i_++;
        return out;
      }
      if (b < 0x20) syntax("control character in string", i_, depth);
      if (b >= 0x80) {
        const Utf8Step step = decode_utf8(s_, i_);
        if (!step.valid) throw Fault{ReadErrorKind::InvalidUtf8, "invalid UTF-8", i_, depth, {}};
        out.append(s_.substr(i_, step.length));
        i_ += step.length;
        continue;
      }
      // Backslash escape.
      const std::size_t escape_at = i_;
      ++i_;
      if (i_ >= s_.size()) syntax("unterminated string", i_, depth);
      const char c = s_[i_++];
      switch (c) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t cp = hex4(depth);
          // A low surrogate has no meaning without a high one before it, and the branch below
          // consumes the low half of a proper pair. The fault points at the backslash, not at the
          // digits.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            throw Fault{ReadErrorKind::InvalidUtf8, "lone surrogate escape", escape_at, depth, {}};
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              throw Fault{ReadErrorKind::InvalidUtf8, "lone surrogate escape", escape_at, depth, {}};
            }
            i_ += 2;
            const unsigned low = hex4(depth);
            if (low < 0xDC00 || low > 0xDFFF) {
              throw Fault{ReadErrorKind::InvalidUtf8, "lone surrogate escape", escape_at, depth, {}};
            }
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          syntax("invalid escape", i_ - 1, depth);
      }
    }
  }

  // Checks the JSON grammar by hand before converting, because the library functions accept more:
  // from_chars takes leading zeros, strtod also hexadecimal and "inf". A fraction or an exponent
  // makes the value a float even when it is whole, so "1.0" and "1e2" are floats.
  J parse_number(std::size_t depth) {
    const std::size_t start = i_;
    const auto digit = [&](std::size_t at) { return at < s_.size() && s_[at] >= '0' && s_[at] <= '9'; };
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (!digit(i_)) {
      if (i_ >= s_.size()) syntax("unexpected end of input", i_, depth);
      syntax("invalid number", i_, depth);
    }
    if (s_[i_] == '0') {
      ++i_;
      if (digit(i_)) syntax("invalid number", i_, depth);  // leading zero
    } else {
      while (digit(i_)) ++i_;
    }
    bool integral = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      integral = false;
      ++i_;
      if (!digit(i_)) syntax("invalid number", i_, depth);
      while (digit(i_)) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit(i_)) syntax("invalid number", i_, depth);
      while (digit(i_)) ++i_;
    }
    last_ = i_ - 1;
    const std::string_view token = s_.substr(start, i_ - start);
    // A whole number that does not fit leaves an error in `r.ec` and falls through to the float
    // conversion. 18446744073709551615 is the largest kept exactly; one more becomes a double, as
    // does anything below -9223372036854775808.
    if (integral) {
      if (negative) {
        std::int64_t value = 0;
        const auto r = std::from_chars(token.data(), token.data() + token.size(), value);
        if (r.ec == std::errc{}) return J(value);
      } else {
        std::uint64_t value = 0;
        const auto r = std::from_chars(token.data(), token.data() + token.size(), value);
        if (r.ec == std::errc{}) return J(value);
      }
    }
    // strtod_l in the C locale: the process locale (GTK sets it) may use a decimal comma.
    // Overflow gives +-HUGE_VAL (infinity), underflow the nearest representable value.
    const std::string copy(token);
    // The copy gives the token the terminating zero that strtod_l needs and a view into the text
    // lacks.
    return J(strtod_l(copy.c_str(), nullptr, c_locale()));
  }

  std::string_view s_;
  const ReadOptions& options_;
  std::size_t max_depth_;
  Locator locator_;
  std::size_t i_ = 0;
  std::size_t last_ = 0;  // offset of the last character of the value read most recently
};

// Moves the value out of the outcome. Of a fault only the text survives; callers that need its
// kind, depth or key use the detailed readers.
template <class J>
Result<J> to_result(ReadOutcome<J>&& outcome) {
  if (outcome.ok()) return std::move(*outcome.value);
  return Error{outcome.error.text()};
}

// ---- writing ----

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      const Utf8Step step = decode_utf8(s, i);
      if (step.valid) {
        out.append(s.substr(i, step.length));
      } else {
        // The step covers the whole valid prefix, so a three-byte sequence cut after two bytes
        // gives one U+FFFD, not two.
        out.append("\xEF\xBF\xBD");  // U+FFFD for each broken sequence
      }
      i += step.length;
      continue;
    }
    switch (b) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (b < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
    ++i;
  }
  out.push_back('"');
}

// Callers test for indent >= 0 first; a negative product would turn into a huge count in the cast.
void newline_indent(std::string& out, int indent, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

// indent < 0: compact.
template <class J>
void write_value(std::string& out, const J& v, int indent, int level) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
    case T::binary:  // never produced by the reader; no JSON form
      out.append("null");
      return;
    case T::boolean:
      out.append(v.template get<bool>() ? "true" : "false");
      return;
    case T::number_integer:
      out.append(fmt::format("{}", v.template get<std::int64_t>()));
      return;
    // Kept apart from the signed case so that values above 9223372036854775807 do not come out
    // negative.
    case T::number_unsigned:
      out.append(fmt::format("{}", v.template get<std::uint64_t>()));
      return;
    case T::number_float:
      out.append(format_f64(v.template get<double>()));
      return;
    case T::string:
      write_string(out, v.template get_ref<const std::string&>());
      return;
    case T::array: {
      // Without this case the pretty form would put a line break between the two brackets.
      if (v.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& element : v) {
        if (!first) out.push_back(',');
        first = false;
        if (indent >= 0) newline_indent(out, indent, level + 1);
        write_value(out, element, indent, level + 1);
      }
      // `level` belongs to the container: its elements are indented one step further, and the
      // closing bracket returns to its own level.
      if (indent >= 0) newline_indent(out, indent, level);
      out.push_back(']');
      return;
    }
    case T::object: {
      if (v.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (indent >= 0) newline_indent(out, indent, level + 1);
        write_string(out, it.key());
        out.append(indent >= 0 ? ": " : ":");
        write_value(out, it.value(), indent, level + 1);
      }
      if (indent >= 0) newline_indent(out, indent, level);
      out.push_back('}');
      return;
    }
  }
  // Reached only for a type value outside the enumerators above; the output is then still valid
  // JSON.
  out.append("null");
}

template <class J>
std::string write(const J& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

// Shortest round-trip digits of a finite value and the decimal exponent of its first digit:
// value = 0.d1d2d3... * 10^point (so 12.5 gives "125", point 2).
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

// The value must be finite, since the code relies on finding an 'e'. to_chars without a precision
// gives the fewest digits that read back as the same F, so a float and a double of equal value can
// differ in digits. 12.5 is printed as "1.25e+01": the digits become "125" and the exponent 1
// becomes point 2. Zero gives "0" with point 1.
template <class F>
Decimal shortest(F value) {
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                               std::chars_format::scientific);
  std::string_view text(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
  Decimal d;
  if (!text.empty() && text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus sign, so the '+' has to go first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  d.point = exponent + 1;
  return d;
}

// Both widths share one layout so that exact_f32 values are written with their 32-bit text.
constexpr int kMaxPoint = 16;
// The lower bound is exclusive: 0.00001 has point -4 and stays fixed, 0.000001 has point -5 and is
// written "1e-6". At the upper end 1e15 has point 16 and stays fixed, while 1e16 has point 17 and
// is written "1e16".
constexpr int kMinPoint = -5;

// JSON number layout: fixed notation while the point lies within (min_point, max_point],
// otherwise d.ddde<exp>. A whole value keeps ".0".
std::string layout_json(const Decimal& d, int max_point, int min_point) {
  std::string out = d.negative ? "-" : "";
  const int k = static_cast<int>(d.digits.size());
  const int n = d.point;
  // All digits lie before the point: "1" with point 3 is padded to "100" and gets ".0".
  if (k <= n && n <= max_point) {
    out += d.digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= max_point) {
    out += d.digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(n));
  } else if (min_point < n && n <= 0) {
    out += "0.";
    // The point lies `-n` zeros before the first digit: "5" with point -1 gives "0.05".
    out.append(static_cast<std::size_t>(-n), '0');
    out += d.digits;
  } else {
    out += d.digits.front();
    if (k > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    // `n` counts from in front of the first digit, the written exponent from behind it: 1.5e-7 has
    // point -6 and prints -7.
    out += std::to_string(n - 1);
  }
  return out;
}

}  // namespace

ReadOutcome<nlohmann::json> read_strict_detailed(std::string_view text, const ReadOptions& options) {
  // The parser refers to `text` and `options` only during this call; the value returned owns its
  // strings.
  return Parser<nlohmann::json>(text, options).run();
}

ReadOutcome<nlohmann::ordered_json> read_strict_ordered_detailed(std::string_view text,
                                                                 const ReadOptions& options) {
  return Parser<nlohmann::ordered_json>(text, options).run();
}

Result<nlohmann::json> read_strict(std::string_view text, const ReadOptions& options) {
  return to_result(read_strict_detailed(text, options));
}

Result<nlohmann::ordered_json> read_strict_ordered(std::string_view text,
                                                   const ReadOptions& options) {
  return to_result(read_strict_ordered_detailed(text, options));
}

// A negative indent turns off line breaks and the space after ':'.
std::string write_compact(const nlohmann::json& value) { return write(value, -1); }
std::string write_compact(const nlohmann::ordered_json& value) { return write(value, -1); }
std::string write_pretty(const nlohmann::json& value) { return write(value, 2); }
std::string write_pretty(const nlohmann::ordered_json& value) { return write(value, 2); }

std::string format_f32(float value) {
  if (!std::isfinite(value)) return "null";
  // Works on the float itself; widened to double first, 0.3f would come out as
  // 0.30000001192092896.
  return layout_json(shortest(value), kMaxPoint, kMinPoint);
}

std::string format_f64(double value) {
  if (!std::isfinite(value)) return "null";
  return layout_json(shortest(value), kMaxPoint, kMinPoint);
}

// Takes the shortest 32-bit digits and reads them as a double, which is in general not the double
// that a plain cast gives. 0.3f has the digits "3" and point 0, so the text is "3e-1" and the
// result is the double nearest to 0.3.
double exact_f32(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  const Decimal d = shortest(value);
  // Rebuild the decimal in scientific form and read it as a double.
  std::string text = d.negative ? "-" : "";
  text += d.digits;
  text += 'e';
  // The digits are written as a whole number, so the exponent drops by their count: "125" with
  // point 2 becomes "125e-1".
  text += std::to_string(d.point - static_cast<int>(d.digits.size()));
  double result = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), result);
  return result;
}

// An empty text is valid. ASCII bytes skip the decoder, and a sequence cut off by the end of the
// text makes the result false.
bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

// Has its own layout instead of layout_json, which adds ".0" and switches to an exponent. Here the
// zeros are always written out, so 1e20 is a 1 with 20 zeros and the text can run to some 300
// characters for extreme values. The tests for NaN and infinity must come first, as shortest()
// needs a finite value.
std::string format_log_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const Decimal d = shortest(value);
  std::string out = d.negative ? "-" : "";
  const int k = static_cast<int>(d.digits.size());
  const int n = d.point;
  // Negative zero keeps its sign and comes out as "-0".
  if (d.digits == "0") {
    out += "0";
  } else if (k <= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (n > 0) {
    out += d.digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(n));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += d.digits;
  }
  return out;
}

}  // namespace quillon::json
