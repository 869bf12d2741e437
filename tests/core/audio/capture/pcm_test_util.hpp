// Small PCM helpers for the capture tests: 16-bit little-endian conversion, sine generation,
// frequency estimation, and running a coroutine on a single-threaded io_context.
#pragma once

#include "core/audio/audio_source.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace quillon::test {

inline std::vector<std::uint8_t> to_bytes(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    out[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

inline std::vector<std::int16_t> to_samples(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                       (static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

inline std::vector<std::int16_t> sine_i16(double hz, double rate, std::size_t count,
                                          double amplitude = 0.5) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::int16_t>(
        std::lround(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
  }
  return out;
}

// Magnitude of the signal's component at `hz` (Goertzel), relative to a full-scale sine's 0.5.
inline double tone_magnitude(std::span<const std::int16_t> s, double hz, double rate) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  double re = 0.0;
  double im = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double x = s[i] / 32768.0;
    re += x * std::cos(w * static_cast<double>(i));
    im -= x * std::sin(w * static_cast<double>(i));
  }
  return std::hypot(re, im) / static_cast<double>(s.size());
}

// Frequency from rising zero crossings, interpolated between samples (Hz).
inline double zero_crossing_frequency(std::span<const std::int16_t> s, double rate) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double frac = static_cast<double>(-s[i - 1]) / static_cast<double>(s[i] - s[i - 1]);
      const double at = static_cast<double>(i - 1) + frac;
      if (first < 0) first = at; else ++crossings;
      last = at;
    }
  }
  if (crossings == 0) return 0.0;
  return crossings * rate / (last - first);
}

// Runs `body` (a coroutine factory) to completion on a fresh single-threaded io_context.
template <class F>
void run_coro(F body) {
  boost::asio::io_context io;
  bool finished = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await body();
        finished = true;
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(finished);
}

}  // namespace quillon::test
