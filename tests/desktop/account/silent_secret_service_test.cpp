// The store on a session bus where no Secret Service answers (its name is owned by a connection
// that drops every call, so libsecret alone would wait for the bus's 25 s call limit, and every
// command queued behind it with it). The whole program uses that bus.
#include "desktop/native/account/libsecret_backend.hpp"
#include "desktop/native/account/secure_settings.hpp"
#include "tests/support/ci.hpp"
#include "tests/support/silent_secret_service.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillon {
namespace {

using namespace std::chrono_literals;

class SilentSecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ++runs_;
    bus_ = new test::SilentSecretService();
    if (!bus_->ready()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    // The process's own bus connection: by default GLib ends the process when that bus goes,
    // and this one goes with the suite.
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      g_object_unref(connection);
    }
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override {
    if (bus_->ready()) return;
    if (test::running_in_ci()) FAIL() << "no private D-Bus could be started";
    GTEST_SKIP() << "no private D-Bus could be started (dbus-daemon missing?)";
  }

  static inline test::SilentSecretService* bus_ = nullptr;
  static inline int runs_ = 0;  // a repeated run finds the answer learnt by the first
};

TEST_F(SilentSecretServiceTest, EveryCallAnswersTheStoresFailureTextWithoutWaitingForTheBus) {
  LibsecretBackend backend;
  const auto start = std::chrono::steady_clock::now();
  auto key = get_secure_setting(backend, "apiKey");
  const auto first = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), runs_ == 1 ? "Credential not found: the Secret Service did not answer within 1500 ms"
                                    : "Credential not found: no Secret Service answers on the session bus");

  // Learnt for the whole run, by every store of the process; a save looks once more, within
  // its limit, before it fails.
  LibsecretBackend another;
  const auto later = std::chrono::steady_clock::now();
  EXPECT_EQ(set_secure_setting(another, "apiKey", "k").error(),
            "Failed to store credential: the Secret Service did not answer within 1500 ms");
  EXPECT_EQ(delete_secure_setting(backend, "apiKey").error(),
            "Failed to delete credential: no Secret Service answers on the session bus");
  const auto rest = std::chrono::steady_clock::now() - later;

  // Far from the bus's own 25 s limit, whatever the machine's load.
  EXPECT_LT(first, 10s);
  EXPECT_LT(rest, 10s);
  std::printf("[ measured ] first call %lld ms, the save and the delete after it %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(first).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(rest).count()));
}

}  // namespace
}  // namespace quillon
