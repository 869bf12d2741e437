/*
 * Averages each frame into one sample, reusing the caller's vector.
 */
#include "core/audio/capture/downmix.hpp"

namespace quillon {

void mono_mean(std::span<const float> interleaved, std::size_t channels, std::vector<float>& mono) {
  // Guards the division; with 0 channels the loop below never divides either.
  const std::size_t frames = channels == 0 ? 0 : interleaved.size() / channels;
  mono.resize(frames);
  const auto count = static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0F;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    mono[f] = sum / count;
  }
}

}  // namespace quillon
