// Against the real Secret Service (scripts/services starts an unlocked gnome-keyring on a
// private bus). Keys are unique per run so a developer's own entries are never touched.
#include "desktop/native/account/libsecret_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/native/account/secure_settings.hpp"
#include "tests/support/ci.hpp"

namespace quillon {
namespace {

using test::running_in_ci;

// The static is set on the first call and then kept, so one name gives the same key throughout a
// run, while another run gets a different number in the middle.
std::string unique_key(std::string_view name) {
  static const auto run = std::chrono::steady_clock::now().time_since_epoch().count();
  return "quillon-test-" + std::to_string(run) + "-" + std::string(name);
}

// The reason no Secret Service answers, or nothing when one does: a lookup of a key that was
// never stored must fail as "not found", not as a missing service.
std::optional<std::string> secret_service_missing() {
  // Uses a backend of its own, so the probe does not depend on the fixture.
  LibsecretBackend backend;
  auto probe = backend.lookup(kSecureSettingService, unique_key("probe"), {});
  // The exact text separates "the service answered, no such entry" from a service that cannot be
  // reached; if that wording changes, these tests would be skipped, or fail in CI.
  if (!probe.ok() && probe.error() == "No matching entry found in secure storage") {
    return std::nullopt;
  }
  // Finding the entry also counts as a reason not to run, since a fresh key should have no value.
  return probe.ok() ? std::string("probe entry unexpectedly present") : probe.error();
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both macros return from SetUp and keep the test body from running. A missing service is a
    // failure in CI, so lost coverage is noticed there, but just a skip on a developer's machine.
    if (auto missing = secret_service_missing()) {
      if (running_in_ci()) {
        FAIL() << "no Secret Service (CI=true needs one; run through scripts/services): "
               << *missing;
      }
      GTEST_SKIP() << "no Secret Service, keyring test skipped (run it through "
                      "scripts/services): "
                   << *missing;
    }
  }
  // Results are dropped on purpose: deleting an entry that was never stored, or that the test has
  // already deleted, reports an error. After a skipped SetUp the list is empty and nothing is
  // called.
  void TearDown() override {
    for (const std::string& key : used_) (void)delete_secure_setting(backend_, key);
  }
  // Notes the key before anything is stored under it, so cleanup happens even when an assertion
  // ends the test early. Returns a copy, which stays valid when used_ grows.
  std::string key(std::string_view name) {
    used_.push_back(unique_key(name));
    return used_.back();
  }

  LibsecretBackend backend_;
  std::vector<std::string> used_;
};

TEST_F(SecretServiceTest, NeverSetIsNotFound) {
  auto got = get_secure_setting(backend_, key("never"));
  ASSERT_FALSE(got.ok());
  // The part after the colon is the backend's message, the same one the probe compares; the prefix
  // tells which operation failed.
  EXPECT_EQ(got.error(), "Credential not found: No matching entry found in secure storage");
}

TEST_F(SecretServiceTest, ValuesRoundTripByteForByte) {
  // The second value needs its explicit length of 4 (a, NUL, b, NUL), or it would end at the first
  // NUL. The others cover multi-byte UTF-8, an empty value and a long one.
  const std::string values[] = {
      "sk-live-0123456789",
      std::string("a\0b\0", 4),
      "Schl\xC3\xBCssel \xE2\x82\xAC \xF0\x9F\x94\x91",
      "",
      std::string(4096, 'k'),
  };
  // One entry is reused for all the values, so each store also replaces the one before. The empty
  // string must read back as a stored value, not as "not found".
  const std::string entry = key("round-trip");
  for (const std::string& value : values) {
    ASSERT_TRUE(set_secure_setting(backend_, entry, value).ok());
    auto got = get_secure_setting(backend_, entry);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, value);
  }
}

TEST_F(SecretServiceTest, SetTwiceKeepsTheSecondAndKeysAreIndependent) {
  const std::string first = key("first");
  const std::string second = key("second");
  ASSERT_TRUE(set_secure_setting(backend_, first, "one").ok());
  ASSERT_TRUE(set_secure_setting(backend_, second, "other").ok());
  ASSERT_TRUE(set_secure_setting(backend_, first, "two").ok());
  EXPECT_EQ(get_secure_setting(backend_, first).value(), "two");
  EXPECT_EQ(get_secure_setting(backend_, second).value(), "other");

  // Removing one key must leave its neighbour readable, which would fail if entries were matched
  // by service alone.
  ASSERT_TRUE(delete_secure_setting(backend_, first).ok());
  EXPECT_EQ(get_secure_setting(backend_, second).value(), "other");
}

TEST_F(SecretServiceTest, DeleteThenGetAndDeleteTwice) {
  const std::string entry = key("deleted");
  ASSERT_TRUE(set_secure_setting(backend_, entry, "value").ok());
  ASSERT_TRUE(delete_secure_setting(backend_, entry).ok());
  auto got = get_secure_setting(backend_, entry);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Credential not found: No matching entry found in secure storage");
  // A second delete is an error, not a silent success, so a caller that merely wants the entry
  // gone has to allow for it.
  auto again = delete_secure_setting(backend_, entry);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(),
            "Failed to delete credential: No matching entry found in secure storage");
}

// A second backend object stands in for the next run of the program: nothing is cached.
TEST_F(SecretServiceTest, ValueIsReadByAFreshStore) {
  const std::string entry = key("restart");
  ASSERT_TRUE(set_secure_setting(backend_, entry, "persisted").ok());
  LibsecretBackend next_run;
  EXPECT_EQ(get_secure_setting(next_run, entry).value(), "persisted");
}

}  // namespace
}  // namespace quillon
