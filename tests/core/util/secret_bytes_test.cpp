#include "core/util/secret_bytes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace quillon {
namespace {

TEST(SecretBytes, MoveHandsOverTheOneBufferAndEmptiesTheSource) {
  SecretBytes a(std::string_view("live-key-123"));
  const char* buffer = a.view().data();
  SecretBytes b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
  EXPECT_EQ(b.view(), "live-key-123");
  EXPECT_EQ(b.view().data(), buffer);  // no second copy was made

  SecretBytes c(std::string_view("old"));
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.view(), "live-key-123");
}

TEST(SecretBytes, WipeEmptiesAndCloneIsIndependent) {
  SecretBytes a(std::string_view("pw"));
  SecretBytes copy = a.clone();
  a.wipe();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.view(), "");
  EXPECT_EQ(copy.view(), "pw");
}

TEST(SecretBytes, TakingAStringWipesTheStringsBytes) {
  std::string source(64, 'k');  // long enough to live on the heap
  const char* bytes = source.data();
  SecretBytes secret(std::move(source));
  EXPECT_EQ(secret.view(), std::string(64, 'k'));
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): cleared, capacity kept
  // clear() keeps the string's buffer, so its old bytes can still be inspected.
  EXPECT_EQ(std::string(bytes, 64), std::string(64, '\0'));
}

TEST(SecretBytes, SecureWipeZeroesInPlace) {
  unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  secure_wipe(buffer + 2, 4);
  const unsigned char expected[8] = {1, 2, 0, 0, 0, 0, 7, 8};
  EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
}

}  // namespace
}  // namespace quillon
