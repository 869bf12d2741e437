/*
 * Checks base64 in both directions: fixed pairs, round trips over all byte values, and malformed
 * texts that the decoder must refuse. Failures come back as a result whose message is compared in
 * full, including the offset, so rewording one breaks the last test.
 */
#include "core/util/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

struct Vector {
  std::string plain;
  std::string encoded;
};

// RFC 4648 test vectors plus bytes that use '+' and '/'.
const std::vector<Vector> kVectors = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xfb\xff\xbf", 3), "+/+/"},
    {std::string("\0\0\0\0", 4), "AAAAAA=="},
};

TEST(Base64, EncodesAndDecodesKnownVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(base64::encode(v.plain), v.encoded) << v.encoded;
    auto decoded = base64::decode(v.encoded);
    ASSERT_TRUE(decoded.ok()) << v.encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, v.plain) << v.encoded;
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
  std::vector<std::uint8_t> bytes;
  // Runs down from 255 to 0, so only the full length of 256 includes the zero byte.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i));
  // 253 leaves one byte over after groups of three (two '=' signs), 254 leaves two (one '='), 255
  // none, and 256 one again.
  for (std::size_t n = 253; n <= 256; ++n) {
    std::span<const std::uint8_t> part(bytes.data(), n);
    auto decoded = base64::decode(base64::encode(part));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, std::string(bytes.begin(), bytes.begin() + static_cast<long>(n)));
  }
}

TEST(Base64, StrictDecoderRejectsEveryLooseForm) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Length is checked first, so the text with a newline fails for its 9 characters and not for the
  // symbol. In "Zh==" the 'h' is 33, binary 100001; one byte uses only its top two bits, so the
  // low four must be zero, as in 'g' (100000).
  const std::vector<Case> cases = {
      {"Zg", "invalid length 2 (not a multiple of 4)"},     // padding missing
      {"Zm9vY", "invalid length 5 (not a multiple of 4)"},
      {"Zh==", "non-zero trailing bits before the padding at offset 1"},
      {"Zm9=", "non-zero trailing bits before the padding at offset 2"},
      {"Zg=a", "padding inside the text at offset 2"},
      {"Z===", "padding inside the text at offset 1"},
      {"====", "padding inside the text at offset 0"},
      {"Zg==Zg==", "padding inside the text at offset 2"},
      {"Zm9v\nYmFy", "invalid length 9 (not a multiple of 4)"},
      {"Zm 9", "invalid symbol 0x20 at offset 2"},
      {"-_-_", "invalid symbol 0x2d at offset 0"},  // URL-safe alphabet
      {std::string("Zm\0v", 4), "invalid symbol 0x00 at offset 2"},
      {"Zm\xc3\xa9", "invalid symbol 0xc3 at offset 2"},
  };
  for (const auto& c : cases) {
    auto decoded = base64::decode(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quillon
