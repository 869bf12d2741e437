// For tests that need the real PulseAudio server started by scripts/services (a null sink "qnull"
// as default output, its monitor "qnull.monitor", a sine source "qsine" as default input).
// QUILLON_REQUIRE_PULSE_SERVER() skips the test with the reason when no server answers, and fails
// it instead when CI=true, where the server must be there. Link quillon::pulse.
// The services also run PipeWire with its PulseAudio server, at QUILLON_PIPEWIRE_SERVER, for the
// tests that run on both servers: such a test points PULSE_SERVER there for its run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio/pulse/pulse_connection.hpp"
#include "tests/support/ci.hpp"

namespace quillon::test {

// The reason no server answers, or nothing when one does.
inline std::optional<std::string> pulse_server_missing() {
  auto connection = pulse::PulseConnection::connect("quillon-tests", std::chrono::milliseconds(2000));
  if (connection) return std::nullopt;
  return connection.error();
}

// The address of the PipeWire server of scripts/services (its PulseAudio server, in
// QUILLON_PIPEWIRE_SERVER), or nothing when it is not set.
inline std::optional<std::string> pipewire_server() {
  const char* address = std::getenv("QUILLON_PIPEWIRE_SERVER");
  if (address == nullptr || *address == '\0') return std::nullopt;
  return std::string(address);
}

}  // namespace quillon::test

#define QUILLON_REQUIRE_PULSE_SERVER()                                                          \
  do {                                                                                          \
    if (auto quillon_missing_ = ::quillon::test::pulse_server_missing()) {                      \
      if (::quillon::test::running_in_ci()) {                                                   \
        FAIL() << "no PulseAudio server (CI=true needs one; run through scripts/services): "     \
               << *quillon_missing_;                                                            \
      }                                                                                         \
      GTEST_SKIP() << "no PulseAudio server, real-device test skipped (run it through "          \
                      "scripts/services): "                                                     \
                   << *quillon_missing_;                                                        \
    }                                                                                           \
  } while (false)
