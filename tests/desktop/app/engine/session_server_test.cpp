/*
 * Checks two helpers of the session server without starting a session: how an address becomes the
 * connect endpoint, and how API key scrambling is undone.
 */
#include "desktop/native/app/engine/session_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

TEST(ConnectUrl, TrailingSlashesGoAndEverySecureWebSocketSchemeBecomesHttps) {
  const std::pair<const char*, const char*> table[] = {
      {"wss://api.example.test", "https://api.example.test/v1/connect"},
      {"wss://api.example.test/", "https://api.example.test/v1/connect"},
      {"wss://api.example.test///", "https://api.example.test/v1/connect"},
      {"wss://api.example.test/base/", "https://api.example.test/base/v1/connect"},
      {"https://api.example.test", "https://api.example.test/v1/connect"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/v1/connect"},
      {"ws://api.example.test", "ws://api.example.test/v1/connect"},
      {"WSS://api.example.test", "WSS://api.example.test/v1/connect"},
      {"wss://a/?next=wss://b", "https://a/?next=https://b/v1/connect"},
      {"", "/v1/connect"},
      {"///", "/v1/connect"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(connect_url(in), out) << in;
}

TEST(ScrambledKey, RoundTripsAndRejectsWhatIsNoEncoding) {
  // The explicit length 3 keeps the leading NUL, which would otherwise end the string at once.
  for (const std::string& key : std::vector<std::string>{"AIzaSyExample-key_123", "", "k", std::string("\0\xff\x01", 3)}) {
    EXPECT_EQ(unscramble_api_key(scramble_api_key(key)).view(), key);
  }
  EXPECT_NE(scramble_api_key("AIzaSyExample"), "AIzaSyExample");
  EXPECT_TRUE(unscramble_api_key("not base64!").empty());
  EXPECT_TRUE(unscramble_api_key("QUJD").view() == "CBA");
}

}  // namespace
}  // namespace quillon
