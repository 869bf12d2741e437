/*
 * Checks that secure-setting calls pass keys and values to the secret store unchanged, and which
 * error text a failure gives. Each test has its own in-memory backend, which can be listed and can
 * be made to fail by setting a message. A key refused up front gives one prefix for all three
 * calls, while a failing store gives each call its own.
 */
#include "desktop/native/account/secure_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/memory_secret_backend.hpp"

namespace quillon {
namespace {

using test::MemorySecretBackend;

TEST(SecureSettings, EntriesLiveUnderTheServiceNameAndTheKeyAsGiven) {
  MemorySecretBackend backend;
  ASSERT_TRUE(set_secure_setting(backend, " apiKey", "v1").ok());
  ASSERT_TRUE(set_secure_setting(backend, "apiKey", "v2").ok());
  const auto entries = backend.entries();
  // The leading space belongs to the key: trimming it would merge both writes into one entry.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at({"com.quillon.lexaro", " apiKey"}), "v1");
  EXPECT_EQ(entries.at({"com.quillon.lexaro", "apiKey"}), "v2");
  EXPECT_EQ(get_secure_setting(backend, "apiKey").value(), "v2");
}

TEST(SecureSettings, StoreFailuresCarryTheirPrefixAndChangeNothing) {
  MemorySecretBackend backend;
  ASSERT_TRUE(set_secure_setting(backend, "apiKey", "kept").ok());
  backend.unavailable = "The name org.freedesktop.secrets was not provided";

  auto got = get_secure_setting(backend, "apiKey");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Credential not found: The name org.freedesktop.secrets was not provided");
  auto set = set_secure_setting(backend, "apiKey", "new-secret-value");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(),
            "Failed to store credential: The name org.freedesktop.secrets was not provided");
  EXPECT_EQ(set.error().find("new-secret-value"), std::string::npos);
  auto removed = delete_secure_setting(backend, "apiKey");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().rfind("Failed to delete credential: ", 0), 0u);

  // Reading "kept" again shows that neither the failed save nor the failed delete touched the
  // entry.
  backend.unavailable.reset();
  EXPECT_EQ(get_secure_setting(backend, "apiKey").value(), "kept");
}

TEST(SecureSettings, KeysTheStoreCannotNameAreRefusedBeforeItIsAsked) {
  MemorySecretBackend backend;
  // The explicit length 7 keeps the bytes after the embedded NUL; without it the key would be
  // plain "api". The byte 0xFF cannot occur in UTF-8.
  for (const std::string& key : {std::string("api\0Key", 7), std::string("bad\xFF")}) {
    auto set = set_secure_setting(backend, key, "v");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().rfind("Failed to create keyring entry: ", 0), 0u) << set.error();
    auto got = get_secure_setting(backend, key);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind("Failed to create keyring entry: ", 0), 0u);
    auto removed = delete_secure_setting(backend, key);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().rfind("Failed to create keyring entry: ", 0), 0u);
  }
  EXPECT_TRUE(backend.entries().empty());
}

}  // namespace
}  // namespace quillon
