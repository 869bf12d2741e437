/*
 * Runs mono_mean over small interleaved buffers and compares each output sample with the mean
 * worked out by hand. The table covers ordinary layouts and the edges: a trailing partial frame is
 * dropped, and zero channels give an empty result instead of a division by zero.
 */
#include "core/audio/capture/downmix.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

TEST(MonoMean, EachFrameIsTheMeanOfItsChannels) {
  struct Case {
    std::string name;
    std::size_t channels;
    std::vector<float> interleaved;
    std::vector<float> mono;
  };
  const std::vector<Case> cases = {
      // The same signal in both channels keeps its level (a sum would make it louder).
      {"stereo, equal channels", 2, {0.8F, 0.8F, -0.8F, -0.8F, 0.25F, 0.25F}, {0.8F, -0.8F, 0.25F}},
      {"stereo, opposite channels", 2, {0.8F, -0.8F, -1.0F, 1.0F}, {0.0F, 0.0F}},
      {"stereo, one channel silent", 2, {0.6F, 0.0F, 0.0F, -0.4F}, {0.3F, -0.2F}},
      {"mono", 1, {0.1F, -0.2F, 0.3F}, {0.1F, -0.2F, 0.3F}},
      {"three channels", 3, {0.3F, 0.6F, 0.9F, -0.3F, 0.0F, 0.0F}, {0.6F, -0.1F}},
      {"six channels", 6, {0.6F, 0.6F, 0.6F, 0.6F, 0.6F, 0.6F}, {0.6F}},
      {"a partial last frame is left out", 2, {0.2F, 0.4F, 0.9F}, {0.3F}},
      {"no whole frame", 4, {0.5F, 0.5F, 0.5F}, {}},
      {"no channels", 0, {0.5F, 0.5F}, {}},
  };
  for (const Case& c : cases) {
    // Five stale samples are more than any case expects, so leftovers show up in the size check.
    std::vector<float> mono{9.0F, 9.0F, 9.0F, 9.0F, 9.0F};  // replaced, not appended to
    mono_mean(c.interleaved, c.channels, mono);
    ASSERT_EQ(mono.size(), c.mono.size()) << c.name;
    // The tolerance is needed because means such as (0.3 + 0.6 + 0.9) / 3 are not exact in float.
    for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_NEAR(mono[i], c.mono[i], 1e-6F) << c.name << " #" << i;
  }
}

}  // namespace
}  // namespace quillon
