// What the store's checks send on the bus: on a private session bus where the Secret Service is
// only activatable (a service file the bus would start, which notes each start in a file), the
// sign-of-life read and the lock-state read start nothing, while the first call's probe does,
// as a desktop that starts its keyring on first use expects. The whole program uses that bus.
#include "desktop/native/account/libsecret_backend.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/ci.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SecretServiceActivationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/quillon-activation-bus-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = new fs::path(pattern);
    const fs::path services = *dir_ / "services";
    fs::create_directories(services);
    // Started, the "keyring" only notes that it was and ends without taking the name.
    std::ofstream(services / "org.freedesktop.secrets.service")
        << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sh -c 'echo started >> "
        << started_file().string() << "'\n";
    const fs::path socket = *dir_ / "bus";
    std::ofstream(*dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
        << socket.string() << "</listen>\n  <servicedir>" << services.string()
        << "</servicedir>\n  <limit name=\"service_start_timeout\">2000</limit>\n"
           "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    daemon_ = new test::Child({"dbus-daemon", "--nofork", "--config-file=" + (*dir_ / "bus.conf").string()}, *dir_,
                              {}, *dir_ / "bus.log");
    if (!test::wait_for([&] { return fs::exists(socket) || !daemon_->running(); }, 10s) || !fs::exists(socket)) {
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (connection == nullptr) return;
    // By default GLib ends the process when that bus goes, and this one goes with the suite.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_object_unref(connection);
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
    if (dir_ != nullptr) {
      std::error_code ec;
      fs::remove_all(*dir_, ec);
      delete dir_;
      dir_ = nullptr;
    }
  }
  void SetUp() override {
    if (ready_) return;
    if (test::running_in_ci()) FAIL() << "no private D-Bus could be started";
    GTEST_SKIP() << "no private D-Bus could be started (dbus-daemon missing?)";
  }

  static fs::path started_file() { return *dir_ / "started"; }
  static bool started() { return fs::exists(started_file()); }

  static inline fs::path* dir_ = nullptr;
  static inline test::Child* daemon_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(SecretServiceActivationTest, TheChecksStartNothingWhileTheProbeStartsTheKeyring) {
  const auto calls = secret_service_calls();
  CallCancel never;
  // Had the bus started the service for either, the call would have waited for that start, so
  // the file would be there by the time it answers.
  EXPECT_FALSE(calls->alive(never).ok());
  EXPECT_FALSE(started()) << "the sign-of-life read started the keyring";
  EXPECT_FALSE(calls->locks(never).ok());
  EXPECT_FALSE(started()) << "the lock-state read started the keyring";

  // The probe of a run's first call may start it: the bus here does start what is asked for.
  EXPECT_FALSE(calls->probe(never).ok());  // it ends without taking the name
  EXPECT_TRUE(test::wait_for([] { return started(); }, 10s)) << "the probe did not start the keyring";
}

}  // namespace
}  // namespace quillon
