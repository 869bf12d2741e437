/*
 * Checks the UTF-8 helpers: decoding and encoding, trimming, the alphabetic test and lower-casing.
 * Ill-formed input is expected to become U+FFFD rather than an error, and the expected values
 * follow Unicode properties, not ASCII rules.
 */
#include "core/util/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

TEST(Unicode, IteratesByScalarValueKeepingByteRanges) {
  // a, é (2 bytes), 你 (3), 😀 (4), a stray continuation byte, a truncated 3-byte sequence.
  const std::string text = "a\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x98\x80\x80\xe4\xbd";
  std::vector<char32_t> values;
  std::vector<std::size_t> sizes;
  for (unicode::Scalar s : unicode::Scalars(text)) {
    values.push_back(s.value);
    sizes.push_back(s.size);
  }
  EXPECT_EQ(values, (std::vector<char32_t>{U'a', U'é', U'你', U'😀', unicode::kReplacement,
                                           unicode::kReplacement}));
  // The sizes add up to the 13 bytes of the text, so broken input is covered too: the stray byte
  // counts as 1 and the cut-off sequence as 2.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 3, 4, 1, 2}));

  // Byte 10 is where the emoji ends: 1 + 2 + 3 bytes come before it, so it starts at offset 6 and
  // takes 4.
  const auto last = unicode::decode_before(text, 10);
  EXPECT_EQ(last.value, U'😀');
  EXPECT_EQ(last.offset, 6u);
}

TEST(Unicode, AppendsUtf8AndReplacesNonScalars) {
  std::string out;
  // The last two are no scalar values: a surrogate, and the number just past the highest code
  // point, U+10FFFF.
  for (char32_t c : {U'A', U'ß', U'。', U'😀', char32_t{0xD800}, char32_t{0x110000}}) {
    unicode::append_utf8(out, c);
  }
  EXPECT_EQ(out, "Aß。😀\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Unicode, TrimsWhiteSpacePropertyCharacters) {
  struct Case {
    std::string text, both, end;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {"  hi  ", "hi", "  hi"},
      {"\u00a0\u3000x y\u2029\u0085", "x y", "\u00a0\u3000x y"},  // NBSP, ideographic space, PS, NEL
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},          // zero width space is not White_Space
      {"\u3002 ", "\u3002", "\u3002"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::trim(c.text), c.both) << c.text;
    EXPECT_EQ(unicode::trim_end(c.text), c.end) << c.text;
  }
}

TEST(Unicode, AlphabeticPropertyCoversScriptsButNotPunctuation) {
  for (char32_t c : {U'a', U'Z', U'ß', U'ư', U'你', U'か', U'カ', U'한', U'Ω', U'ا'}) {
    EXPECT_TRUE(unicode::is_alphabetic(c)) << static_cast<unsigned>(c);
  }
  // Digits are not alphabetic in any script tried here, hence the Arabic-Indic three beside the
  // ASCII zero.
  for (char32_t c : {U'0', U' ', U'.', U'\'', U'。', U'，', U'！', U'…', U'٣', U'_'}) {
    EXPECT_FALSE(unicode::is_alphabetic(c)) << static_cast<unsigned>(c);
  }
}

TEST(Unicode, LowerCasesWithFullDefaultMappingInRootLocale) {
  struct Case {
    std::string text, lower;
  };
  const std::vector<Case> cases = {
      {"Hello WORLD", "hello world"},
      {"ỪM Vâng", "ừm vâng"},
      {"İ", "i\u0307"},         // full mapping grows the text; no Turkish tailoring
      {"I", "i"},               // no dotless i either
      {"ΟΔΟΣ", "οδος"},         // final sigma
      {"ẞ", "ß"},
      {"你好", "你好"},
      {"a\xff", "a\xef\xbf\xbd"},  // ill-formed bytes become U+FFFD instead of failing
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::to_lower(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace quillon
