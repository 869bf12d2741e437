// 16-bit little-endian mono PCM for the player's tests and benchmarks (no test framework here).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quillon::test {

// `count` samples of value `value`.
inline std::vector<std::uint8_t> constant_pcm(std::size_t count, std::int16_t value) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
  }
  return bytes;
}

// A sine of `count` samples at `rate`, `amplitude` of full scale.
inline std::vector<std::uint8_t> tone_pcm(double hz, std::uint32_t rate, std::size_t count, double amplitude) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    const auto s = static_cast<std::int16_t>(
        std::lround(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
  }
  return bytes;
}

}  // namespace quillon::test
