/*
 * Decodes and encodes UTF-8 with ICU's macros, and builds trimming on top of that by stepping over
 * whole scalar values from either end. Property tests take one decoded value, and lower-casing
 * goes through ICU's UTF-16 string and back.
 */
#include "core/util/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quillon::unicode {

Scalar decode_at(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(offset);
  UChar32 c = 0;
  // The macro moves i past what it read, so the difference is the size: "é" at offset 0 leaves i
  // at 2.
  U8_NEXT_OR_FFFD(bytes, i, length, c);
  return {static_cast<char32_t>(c), offset, static_cast<std::size_t>(i) - offset};
}

Scalar decode_before(std::string_view text, std::size_t end) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(end);
  UChar32 c = 0;
  // Steps i back to the first byte of the scalar value, never below 0, so start and end bracket
  // its bytes.
  U8_PREV_OR_FFFD(bytes, 0, i, c);
  const auto start = static_cast<std::size_t>(i);
  return {static_cast<char32_t>(c), start, end - start};
}

void append_utf8(std::string& out, char32_t value) {
  // The unsafe append below does no checking, so values that UTF-8 cannot encode are replaced
  // first.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = kReplacement;
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(buffer, n, static_cast<UChar32>(value));
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

bool is_white_space(char32_t value) {
  return u_hasBinaryProperty(static_cast<UChar32>(value), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t value) {
  return u_hasBinaryProperty(static_cast<UChar32>(value), UCHAR_ALPHABETIC) != 0;
}

// Symbols are not punctuation here: '!' passes, but '$' and '+' do not.
bool is_punctuation(char32_t value) { return u_ispunct(static_cast<UChar32>(value)) != 0; }

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const Scalar s = decode_before(text, end);
    if (!is_white_space(s.value)) break;
    end = s.offset;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Scalar s = decode_at(text, start);
    if (!is_white_space(s.value)) break;
    // Advances by bytes taken, so a three-byte ideographic space is skipped whole. Text that is
    // all white space ends up as an empty view.
    start += s.size;
  }
  return trim_end(text.substr(start));
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The result may differ in byte length from the input, so offsets into one do not fit the other.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace quillon::unicode
