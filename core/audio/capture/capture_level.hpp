// Capture levels shown in the page, from 16-bit little-endian mono PCM: a gain times the fourth
// root of the mean square (of samples scaled to [-1, 1)), capped at 1. The fourth root lifts quiet
// speech into view. Pure functions; callable from any thread.
#pragma once

#include "core/audio/level.hpp"

#include <cstdint>
#include <span>

namespace quillon {

// Root mean square of the samples, each s / 32768 (0 for no samples).
[[nodiscard]] float pcm_rms(std::span<const std::uint8_t> pcm) noexcept;

// Microphone: min(1, 5 × √rms).
[[nodiscard]] float microphone_level(float rms) noexcept;
// Application audio: min(1, 3.5 × √rms).
[[nodiscard]] float application_level(float rms) noexcept;

}  // namespace quillon
