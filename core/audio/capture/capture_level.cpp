/*
 * Measures a PCM block's loudness and maps it to a display level.
 */
#include "core/audio/capture/capture_level.hpp"

#include <algorithm>
#include <cmath>

namespace quillon {

float pcm_rms(std::span<const std::uint8_t> pcm) noexcept {
  // An odd last byte is ignored.
  const std::size_t n = pcm.size() / 2;
  if (n == 0) return 0.0F;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Joining the bytes by hand avoids depending on alignment or host byte order.
    const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i]) |
                                             (static_cast<std::uint16_t>(pcm[2 * i + 1]) << 8));
    const double x = static_cast<double>(s) / 32768.0;
    sum += x * x;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

// Reaches 1 at rms 0.04, as 5 × 0.2 = 1.
float microphone_level(float rms) noexcept { return std::min(1.0F, 5.0F * std::sqrt(rms)); }

float application_level(float rms) noexcept { return std::min(1.0F, 3.5F * std::sqrt(rms)); }

}  // namespace quillon
