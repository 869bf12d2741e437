/*
 * Tests PulseConnection against a running PulseAudio server, and against a socket path where there
 * is none. The first two tests connect, then query devices or wait under the connection's lock;
 * the last redirects the client through the environment and expects a quick failure.
 */
#include "core/audio/pulse/pulse_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/pulse_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace quillon::pulse {
namespace {

using namespace std::chrono_literals;

TEST(PulseConnection, ConnectsAndFindsTheDefaultDevices) {
  QUILLON_REQUIRE_PULSE_SERVER();
  auto connection = PulseConnection::connect("quillon-tests");
  ASSERT_TRUE(connection) << connection.error();
  {
    // The inner scope releases the lock before the device queries below, which are called without
    // it.
    PulseConnection::Lock lock(**connection);
    EXPECT_TRUE((*connection)->ready());
  }
  auto sink = (*connection)->default_sink();
  ASSERT_TRUE(sink) << sink.error();
  EXPECT_EQ(sink->name, "qnull");
  EXPECT_EQ(sink->sample_spec.channels, 2);
  EXPECT_EQ(sink->sample_spec.rate, 48000u);
  auto source = (*connection)->default_source();
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->name, "qsine");
}

TEST(PulseConnection, WaitForEndsAtItsTimeOut) {
  QUILLON_REQUIRE_PULSE_SERVER();
  auto connection = PulseConnection::connect("quillon-tests");
  ASSERT_TRUE(connection) << connection.error();
  // wait_for is called with the lock held. A condition that stays false returns false once 30 ms
  // have passed; one that is already true returns true.
  PulseConnection::Lock lock(**connection);
  EXPECT_FALSE((*connection)->wait_for([] { return false; }, 30ms));
  EXPECT_TRUE((*connection)->wait_for([] { return true; }, 30ms));
}

TEST(PulseConnection, MissingServerFailsWithoutSpawningOne) {
  const auto missing = std::filesystem::temp_directory_path() / "quillon-no-such-pulse" / "native";
  const std::string server = "unix:" + missing.string();
  // Must be set before connect, since the PulseAudio client takes its server address from this
  // variable.
  test::ScopedEnv env("PULSE_SERVER", server.c_str());
  const auto started = std::chrono::steady_clock::now();
  auto connection = PulseConnection::connect("quillon-tests", 2000ms);
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().find("PulseAudio connect failed"), std::string::npos)
      << connection.error();
  // Failing within the limit shows that the error came from the connection attempt and not from
  // the time-out running out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace quillon::pulse
