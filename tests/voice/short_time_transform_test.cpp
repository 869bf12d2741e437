/*
 * Drives the short-time transform on one channel and checks its chosen size, its window, its
 * running window-power sums and its round trip from input to output. The helper configures, sets
 * the hop and clears, and the tests then work on that fresh state. In the round trip, each hop
 * writes and advances the input, analyses, synthesises, reads the output and then advances it.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "voice/src/short_time_transform.hpp"

namespace quillon::voice {
namespace {

// Each expected size is the smallest power of two, or three times one, that is not below the
// block: 2646 exceeds 2048, so it takes 3 * 1024 = 3072.
TEST(TransformSize, FollowsTheBlock) {
  struct Case {
    std::size_t block;
    std::size_t n;
  };
  for (const Case c : {Case{7, 8}, Case{28, 32}, Case{1920, 2048}, Case{2646, 3072},
                       Case{2880, 3072}, Case{3840, 4096}, Case{5292, 6144}, Case{5760, 6144},
                       Case{11520, 12288}}) {
    EXPECT_EQ(transform_size_for_block(c.block), c.n) << "block " << c.block;
  }
}

ShortTimeTransform make(std::size_t block, std::size_t interval, float weight) {
  ShortTimeTransform t;
  t.configure(1, block, interval + 1);
  t.set_hop(interval);
  t.clear(weight);
  return t;
}

TEST(ShortTimeTransform, WindowIsSymmetricAndItsSquaresOverlapToOne) {
  for (const auto& [block, interval] : {std::pair<std::size_t, std::size_t>{2880, 720},
                                       {2646, 661}, {5760, 1440}}) {
    const ShortTimeTransform t = make(block, interval, 0.1F);
    const std::vector<float>& w = t.window();
    ASSERT_EQ(w.size(), block);
    for (std::size_t i = 0; i < block / 2; ++i) {
      ASSERT_NEAR(w[i], w[block - 1 - i], 1e-6F) << i;
    }
    for (std::size_t j = 0; j < interval; ++j) {
      double s = 0.0;
      // Sums every window position that lands on the same output sample. Block 2646 is not a
      // multiple of hop 661, so positions 0 and 1 collect five terms and the others four, yet all
      // must sum to one.
      for (std::size_t i = j; i < block; i += interval) {
        s += static_cast<double>(w[i]) * w[i];
      }
      ASSERT_NEAR(s, 1.0, 1e-5) << "block " << block << " position " << j;
    }
    // Kaiser shape: small at the ends, largest in the middle.
    EXPECT_LT(w[0], 0.05F * w[block / 2]);
  }
}

TEST(ShortTimeTransform, ClearPreweightsTheSumsAndNothingReadsAsZero) {
  constexpr std::size_t kBlock = 2880;
  constexpr std::size_t kInterval = 720;
  ShortTimeTransform t = make(kBlock, kInterval, 0.1F);
  EXPECT_EQ(t.output_position(), kInterval);
  const std::vector<float>& w = t.window();
  const std::vector<float>& sums = t.window_sums();
  for (std::size_t i = 0; i < kBlock; ++i) {
    double want = 1e-30;
    if (i >= kInterval) {
      double tail = 0.0;
      // Adds up what earlier blocks would have left at this position: i = 720 takes w at 720, 1440
      // and 2160, while i = 2160 takes only its own.
      for (std::size_t k = i; k < kBlock; k += kInterval) {
        tail += static_cast<double>(w[k]) * w[k];
      }
      want = 0.1 * static_cast<double>(t.size()) * tail + 1e-30;
    }
    ASSERT_NEAR(sums[i], want, 1e-4 * want + 1e-30) << i;
  }
  // Filled with ones so that the zeros below must have been written by the read.
  std::vector<float> out(kBlock, 1.0F);
  t.read_output(0, 0, kBlock, out.data(), 1);
  for (float v : out) {
    ASSERT_EQ(v, 0.0F);
  }
}

// Analysing every hop and synthesising the unchanged spectrum must give the input back at unit
// gain, delayed by the block minus the one hop that is read right after synthesis.
TEST(ShortTimeTransform, UnchangedSpectraReconstructTheInput) {
  constexpr std::size_t kBlock = 2880;
  constexpr std::size_t kInterval = 720;
  constexpr std::size_t kHops = 24;
  ShortTimeTransform t = make(kBlock, kInterval, 0.1F);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-0.5F, 0.5F);
  std::vector<float> in(kHops * kInterval);
  for (float& x : in) {
    x = dist(gen);
  }
  std::vector<float> out(in.size());
  for (std::size_t h = 0; h < kHops; ++h) {
    t.write_input(0, in.data() + h * kInterval, kInterval);
    t.advance_input(kInterval);
    t.analyse(0, 0);
    t.synthesise(0);
    t.read_output(0, 0, kInterval, out.data() + h * kInterval, 1);
    t.advance_output(kInterval);
  }
  constexpr std::size_t kDelay = kBlock - kInterval;
  // Skips the start-up: the first output checked, 5760, is compared with input 5760 - 2160 = 3600.
  for (std::size_t i = 2 * kBlock; i < in.size(); ++i) {
    ASSERT_NEAR(out[i], in[i - kDelay], 1e-4F) << i;
  }
}

TEST(ShortTimeTransform, SettledTailWeightsAreTheRunningMaximum) {
  ShortTimeTransform t = make(2880, 720, 0.1F);
  t.synthesise(0);
  t.settle_tail_weights(1.0F);
  const std::vector<float>& sums = t.window_sums();
  float running = 0.0F;
  for (std::size_t i = 0; i < 2880; ++i) {
    // The sums form a ring read from the output position: starting at 720, i = 2160 wraps to index
    // 0.
    const float s = sums[(t.output_position() + i) % 2880];
    ASSERT_GE(s, running * (1.0F - 1e-6F)) << i;
    running = std::max(running, s);
  }
}

}  // namespace
}  // namespace quillon::voice
