// Shared set-up of the AudioPlayer tests over the fake device layer.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "core/audio/player/audio_player.hpp"
#include "tests/support/fake_audio_device.hpp"
#include "tests/support/pcm_signals.hpp"

namespace quillon::test {

// Frequency of a tone from its rising zero crossings: every `stride`-th value of `x` from
// `offset` on (stride 2 picks one channel of interleaved stereo), taken at `rate` values per
// second of that channel. 0 when fewer than two crossings.
inline double tone_frequency(const std::vector<float>& x, double rate, std::size_t stride = 1,
                             std::size_t offset = 0) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = offset + stride; i < x.size(); i += stride) {
    const float a = x[i - stride], b = x[i];
    if (a < 0 && b >= 0) {
      const double t = static_cast<double>((i - stride) / stride) + a / (a - b);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

struct FakePlayer {
  explicit FakePlayer(std::uint32_t device_rate = 24000) {
    backend->default_config = OutputConfig{2, device_rate, SampleFormat::F32};
    // A device that is not at 24 kHz offers no 24 kHz range, so the player keeps its rate.
    if (device_rate != 24000) {
      backend->ranges = std::vector<OutputConfigRange>{{2, 44100, 192000, SampleFormat::F32}};
    }
    auto created = AudioPlayer::create(make_fake_host(backend));
    if (!created) ADD_FAILURE() << created.error();
    player = created.ok() ? std::move(*created) : nullptr;
  }
  std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
  std::shared_ptr<AudioPlayer> player;
};

}  // namespace quillon::test
