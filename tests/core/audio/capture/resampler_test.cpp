/*
 * Checks the conversion of 16-bit or float samples to 16 kHz 16-bit bytes, along with the float
 * rounding that goes with it. Most tests feed generated noise or sines to fresh converters and
 * compare the output with that of a second converter, or with the tone and length that went in. A
 * converter carries state from one call to the next, so each compared stream gets its own instance
 * and its pieces go in order. The remaining tests pin the edges: zero rates, empty input, half a
 * sample, output room and values beyond full scale.
 */
#include "core/audio/capture/resampler.hpp"

#include "tests/core/audio/capture/pcm_test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace quillon {
namespace {

// The fixed seed gives the same bytes on every call with the same count, so a failure can be
// repeated. Values stay within ±20000, below the 16-bit limits.
std::vector<std::uint8_t> noise_bytes(std::size_t samples) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> dist(-20000, 20000);
  std::vector<std::int16_t> s(samples);
  for (auto& v : s) v = static_cast<std::int16_t>(dist(rng));
  return test::to_bytes(s);
}

TEST(Resampler, OutputDoesNotDependOnHowTheInputIsCut) {
  struct Case {
    std::uint32_t rate;
    std::vector<std::size_t> piece_samples;  // repeated cyclically
  };
  // 44100 to 16000 is not a whole-number ratio (2.75625 inputs per output), and one-sample pieces
  // are shorter than one output step at 48000, so the position between calls has to carry over.
  const std::vector<Case> cases = {
      {48000, {480}}, {48000, {1, 7, 333}}, {44100, {441, 1000, 3}}, {16000, {160, 1}},
      {8000, {80, 13}},
  };
  for (const Case& c : cases) {
    const auto input = noise_bytes(c.rate / 2);
    auto whole = Resampler::create(c.rate, 16000);
    ASSERT_TRUE(whole);
    const auto expected = whole->process(input);

    auto pieces = Resampler::create(c.rate, 16000);
    std::vector<std::uint8_t> got;
    std::size_t at = 0;
    for (std::size_t k = 0; at < input.size(); ++k) {
      // Sizes are in samples, doubled to bytes so that no cut splits a sample: {1, 7, 333} gives
      // 2, 14, 666, then 2 again. The last piece shrinks to what is left.
      const std::size_t len = std::min(c.piece_samples[k % c.piece_samples.size()] * 2, input.size() - at);
      const auto out = pieces->process(std::span(input).subspan(at, len));
      got.insert(got.end(), out.begin(), out.end());
      at += len;
    }
    EXPECT_EQ(got, expected) << "rate " << c.rate;
  }
}

TEST(Resampler, KeepsTheToneAndTheDuration) {
  for (const std::uint32_t rate : {48000U, 44100U, 16000U}) {
    auto resampler = Resampler::create(rate, 16000);
    ASSERT_TRUE(resampler);
    const auto input = test::to_bytes(test::sine_i16(440.0, rate, rate));  // 1 s
    const auto out = test::to_samples(resampler->process(input));
    // The converter's own delay holds back a few ms of the second.
    EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 160.0) << rate;
    // Leaves out the first 1000 samples (62.5 ms), where the converter is still starting up.
    const auto steady = std::span(out).subspan(1000);
    EXPECT_NEAR(test::zero_crossing_frequency(steady, 16000.0), 440.0, 0.5) << rate;
  }
}

TEST(Resampler, RateZeroHasNoConverter) {
  EXPECT_EQ(Resampler::create(0, 16000), nullptr);
  EXPECT_EQ(Resampler::create(48000, 0), nullptr);
}

TEST(Resampler, EmptyInputAndOddLastByte) {
  auto resampler = Resampler::create(16000, 16000);
  EXPECT_TRUE(resampler->process({}).empty());
  const std::vector<std::uint8_t> one_byte{0x12};
  EXPECT_TRUE(resampler->process(one_byte).empty());
  // An odd last byte is ignored, not carried into the next sample.
  auto a = Resampler::create(16000, 16000);
  auto b = Resampler::create(16000, 16000);
  auto input = noise_bytes(400);
  auto with_odd = input;
  with_odd.push_back(0x7f);
  EXPECT_EQ(a->process(with_odd), b->process(input));
}

TEST(Resampler, OutputRoomFollowsTheRatio) {
  EXPECT_EQ(Resampler::create(48000, 16000)->output_room(480), 192U);  // ceil(160) × 1.1 + 16
  EXPECT_EQ(Resampler::create(16000, 16000)->output_room(0), 16U);
}

// Float input is the same signal as its 16-bit form (full scale at ±1), cut in pieces or not.
TEST(Resampler, FloatInputGivesWhatItsSixteenBitFormGives) {
  for (const std::uint32_t rate : {48000U, 44100U, 16000U}) {
    const auto samples = test::sine_i16(440.0, rate, rate / 2, 0.8);
    std::vector<float> floats(samples.size());
    // Dividing by a power of two is exact in float, which is what lets the outputs be compared
    // byte for byte.
    for (std::size_t i = 0; i < samples.size(); ++i) floats[i] = static_cast<float>(samples[i]) / 32768.0F;
    auto from_bytes = Resampler::create(rate, 16000);
    auto from_floats = Resampler::create(rate, 16000);
    const auto expected = from_bytes->process(test::to_bytes(samples));
    std::vector<std::uint8_t> got;
    // 333 does not divide the input length: at 48000 the 24000 samples end in a piece of 24.
    for (std::size_t at = 0; at < floats.size(); at += 333) {
      const auto out = from_floats->process_f32(std::span(floats).subspan(at, std::min<std::size_t>(333, floats.size() - at)));
      got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_EQ(got, expected) << rate;
  }
  EXPECT_TRUE(Resampler::create(48000, 16000)->process_f32({}).empty());
}

// Input beyond full scale saturates at ±32767 once the converter has settled: it never wraps
// around to the other sign.
TEST(Resampler, FloatInputBeyondFullScaleSaturates) {
  for (const float level : {1.5F, -1.5F}) {
    auto resampler = Resampler::create(48000, 16000);
    const std::vector<float> input(4800, level);
    const auto out = test::to_samples(resampler->process_f32(input));
    ASSERT_GT(out.size(), 1000U);
    // 4800 inputs give about 1600 outputs; the first 500 are skipped as settling, and the size
    // check above ensures that some remain to be judged.
    for (std::size_t i = 500; i < out.size(); ++i) {
      ASSERT_EQ(out[i], level > 0 ? 32767 : -32767) << level << " #" << i;
    }
  }
}

TEST(FloatToI16, RoundsHalfAwayFromZeroAndClamps) {
  struct Case { float in; std::int16_t out; };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The values fit a scale of 32767: 0.5 gives 16383.5, which rounds to 16384, and -0.5 mirrors
  // it. The lower bound is -32767, not -32768, and NaN of either sign becomes silence.
  for (const Case c : {Case{0.0F, 0}, Case{0.5F, 16384}, Case{-0.5F, -16384}, Case{1.0F, 32767},
                       Case{1.5F, 32767}, Case{-1.0F, -32767}, Case{-3.0F, -32767},
                       Case{std::numeric_limits<float>::quiet_NaN(), 0}, Case{-std::numeric_limits<float>::quiet_NaN(), 0},
                       Case{kInf, 32767}, Case{-kInf, -32767}}) {
    EXPECT_EQ(float_to_i16(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quillon
