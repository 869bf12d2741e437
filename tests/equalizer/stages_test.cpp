// Behaviour of single stages, driven directly so the always-on high-pass stays out of the way.
#include "equalizer/stages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/equalizer/signals.hpp"

namespace quillon::effects {
namespace {

using test::alternating;
using test::amplitude_at;
using test::sine;
using test::to_db;

TEST(HighPassFilter, IsThreeDecibelsDownAtEightyHertz) {
  for (float rate : {48000.0f, 24000.0f}) {
    HighPassFilter hp;
    hp.rate = rate;
    auto x = sine(80.0, rate, 36000, 0.5);
    hp.process(x);
    const std::span<const float> tail(x.data() + 24000, 12000);  // whole periods at both rates
    EXPECT_NEAR(to_db(amplitude_at(tail, 80.0, rate) / 0.5), -3.01, 0.05) << rate;
  }
}

Compressor make_compressor(float rate, float threshold_db, float ratio) {
  Compressor c;
  c.enabled = true;
  c.rate = rate;
  c.threshold_db = threshold_db;
  c.ratio = ratio;
  c.attack_coef = time_coefficient(c.attack_ms, rate);
  c.release_coef = time_coefficient(c.release_ms, rate);
  return c;
}

TEST(Compressor, SettlesOnTheStaticCurve) {
  struct Case {
    float threshold_db, ratio, in, out;
  };
  // out = T + (in - T) / ratio above the threshold T (0.1 at -20 dB), in below it.
  const Case cases[] = {
      {-20.0f, 2.0f, 0.5f, 0.3f},
      {-20.0f, 4.0f, 0.5f, 0.2f},
      {-20.0f, 1.0f, 0.5f, 0.5f},
      {-6.0f, 4.0f, 0.4f, 0.4f},
  };
  for (const Case& c : cases) {
    Compressor comp = make_compressor(48000.0f, c.threshold_db, c.ratio);
    auto x = alternating(48000, c.in);
    comp.process(x);
    EXPECT_NEAR(std::fabs(x.back()), c.out, 1e-4f) << c.threshold_db << " " << c.ratio;
  }
}

TEST(Compressor, StartsClosedAndFadesInOverItsRelease) {
  Compressor comp = make_compressor(48000.0f, -20.0f, 2.0f);
  auto x = alternating(48000, 0.5f);
  comp.process(x);
  EXPECT_LT(std::fabs(x[0]), 0.001f);
  // One release time (80 ms = 3840 samples) reaches 1 - 1/e of the steady 0.3.
  EXPECT_NEAR(std::fabs(x[3840]), 0.3f * (1.0f - std::exp(-1.0f)), 0.002f);

  comp.reset();
  auto again = alternating(4, 0.5f);
  comp.process(again);
  EXPECT_LT(std::fabs(again[0]), 0.001f);
}

TEST(Compressor, SilentSampleAimsAtUnityGain) {
  Compressor comp = make_compressor(48000.0f, -20.0f, 2.0f);
  std::vector<float> x(48000, 0.0f);
  comp.process(x);
  EXPECT_NEAR(comp.gain, 1.0f, 2e-4f);  // float smoothing stalls within a few ulps
}

TEST(NoiseGate, StartsClosedOpensOverAttackClosesOverRelease) {
  NoiseGate gate;
  gate.enabled = true;
  gate.rate = 48000.0f;
  gate.attack_coef = time_coefficient(gate.attack_ms, gate.rate);    // 1 ms
  gate.release_coef = time_coefficient(gate.release_ms, gate.rate);  // 50 ms
  std::vector<float> x(48000, 0.5f);           // above -40 dB
  std::fill(x.begin() + 24000, x.end(), 0.005f);  // below it
  gate.process(x);
  EXPECT_LT(x[0], 0.03f * 0.5f);  // 1 - exp(-1/48) of the way open
  EXPECT_NEAR(x[47] / 0.5f, 1.0f - std::exp(-1.0f), 0.01f);  // 48 samples = 1 ms
  EXPECT_NEAR(x[23999] / 0.5f, 1.0f, 1e-4f);
  EXPECT_NEAR(x[24000 + 2399] / 0.005f, std::exp(-1.0f), 0.01f);  // 2400 samples = 50 ms
}

TEST(Denoiser, FloorFollowsOnlyQuietInput) {
  Denoiser d;
  d.enabled = true;
  d.rate = 48000.0f;  // threshold -50 dB: opens fully above 0.00316
  auto hiss = alternating(20000, 0.0005f);
  d.process(hiss);
  for (float v : hiss) ASSERT_EQ(v, 0.0f);
  EXPECT_NEAR(d.noise_floor, 0.0005f, 1e-6f);

  auto speech = alternating(48000, 0.5f);
  const auto original = speech;
  d.process(speech);
  EXPECT_EQ(speech, original);                 // above the threshold: untouched
  EXPECT_NEAR(d.noise_floor, 0.0005f, 1e-6f);  // loud input never lifts the floor

  // Between 1.5 x floor and the threshold the gain is a ramp; at or below 1.5 x floor it is 0.
  std::vector<float> probe = {0.002f, 0.00075f};
  d.process(probe);
  EXPECT_GT(probe[0], 0.0f);
  EXPECT_LT(probe[0], 0.002f);
  EXPECT_EQ(probe[1], 0.0f);
}

TEST(Denoiser, FloorRisesWithTheHiss) {
  Denoiser d;
  d.enabled = true;
  d.rate = 48000.0f;
  d.threshold_db = -80.0f;  // let the floor, not the threshold, decide
  auto hiss = alternating(20000, 0.002f);  // below 3 x the initial floor 0.001
  d.process(hiss);
  EXPECT_NEAR(d.noise_floor, 0.002f, 1e-5f);
  EXPECT_EQ(hiss.back(), 0.0f);  // 0.002 is below 1.5 x floor: removed
}

// At 400 Hz the controller's low band moves half-way to each input (200 / rate = 0.5), so the
// test can put the low band exactly where it wants it.
class BreathControllerTest : public ::testing::Test {
 protected:
  BreathControllerTest() {
    breath.enabled = true;
    breath.rate = 400.0f;
  }
  // Drives the low band to `lp` with one sample; true when the controller changed the sample.
  bool step(float lp) {
    float x = 2.0f * lp - breath.lp;
    const float in = x;
    breath.process(std::span<float>(&x, 1));
    return std::fabs(x - in) > 1e-4f;
  }
  BreathController breath;
};

TEST_F(BreathControllerTest, ActivatesOnTheFourthNetSampleAboveThreshold) {
  // 'H' puts the low band at 0.5 (above 0.15), 'L' at 0.1. Expected: 1 where the sample is
  // changed, i.e. the controller is active.
  struct Case {
    const char* pattern;
    const char* active;
  };
  const Case cases[] = {
      {"HHHHH", "00011"},
      {"HHLHHHH", "0000011"},  // the quiet sample takes one off the count
      {"HHHHLLLLL", "000111100"},  // inactive once the count has fallen below 2
  };
  for (const Case& c : cases) {
    breath.reset();
    std::string got;
    for (const char* p = c.pattern; *p != '\0'; ++p) got += step(*p == 'H' ? 0.5f : 0.1f) ? '1' : '0';
    EXPECT_EQ(got, c.active) << c.pattern;
  }
}

TEST_F(BreathControllerTest, ActiveOutputKeepsLowBandAndAttenuatesTheRest) {
  for (int i = 0; i < 4; ++i) step(0.5f);
  float x = 0.9f;  // low band moves to 0.7; the rest is 0.2, scaled by 1 - 0.5
  breath.process(std::span<float>(&x, 1));
  EXPECT_NEAR(x, 0.3f * 0.7f + 0.5f * 0.2f, 1e-6f);
}

TEST(Limiter, HoldsIsolatedPeakAtThreshold) {
  Limiter lim;
  lim.rate = 48000.0f;
  lim.release_coef = time_coefficient(lim.release_ms, lim.rate);
  std::vector<float> x(100, 0.0f);
  x[50] = -1.0f;
  lim.process(x);
  EXPECT_NEAR(x[50], -std::pow(10.0f, -1.0f / 20.0f), 1e-6f);
}


LoudnessNormalizer make_loudness(float rate, float target) {
  LoudnessNormalizer n;
  n.enabled = true;
  n.rate = rate;
  n.target_lufs = target;
  n.window.assign(static_cast<std::size_t>(rate) * 400 / 1000, 0.0f);
  return n;
}

// Applied gain once a steady sine has filled the 400 ms window.
double settled_gain(LoudnessNormalizer& n, double amplitude, std::size_t count = 48000) {
  auto x = sine(1000.0, n.rate, count, amplitude);
  n.process(x);
  const std::span<const float> tail(x.data() + count - 4800, 4800);
  return amplitude_at(tail, 1000.0, n.rate) / amplitude;
}

TEST(LoudnessNormalizer, SteersTowardsTargetWithinTenfold) {
  struct Case {
    double amplitude;
    float target;
    double gain;
  };
  // A sine of amplitude a has mean square a^2 / 2; level = 10 log10(a^2 / 2) - 0.691.
  const Case cases[] = {
      {0.1, -16.0f, 2.4268},   // level -23.70: lifted 7.70 dB
      {0.3, -20.0f, 0.51055},  // level -14.16: lowered 5.84 dB
      {0.001, -16.0f, 10.0},   // would need +47.7 dB: held at 10
      {1.0, -30.0f, 0.1},      // would need -26.3 dB: held at 0.1
  };
  for (const Case& c : cases) {
    LoudnessNormalizer n = make_loudness(48000.0f, c.target);
    EXPECT_NEAR(settled_gain(n, c.amplitude), c.gain, c.gain * 0.002) << c.amplitude;
  }
}

TEST(LoudnessNormalizer, LongLoudPastDoesNotSkewTheLevel) {
  // Minutes of loud noise leave rounding residue in the running sum; a quiet passage after it
  // must still be measured at its own level (a float sum is off by decibels here).
  LoudnessNormalizer n = make_loudness(48000.0f, -30.0f);
  auto loud = test::noise(48000 * 60, 0.9f, 4242);
  n.process(loud);
  const double expected = std::pow(10.0, (-30.0 - (10.0 * std::log10(0.01 * 0.01 / 2.0) - 0.691)) / 20.0);
  EXPECT_NEAR(to_db(settled_gain(n, 0.01)), to_db(expected), 0.05);
}

TEST(LoudnessNormalizer, RecoversAfterResidueBelowFloatRange) {
  // Vanishing tails leave a residue in the sum far below anything a float can hold. The gain
  // may jump, but must stay finite and come back once real signal arrives.
  LoudnessNormalizer n = make_loudness(48000.0f, -6.0f);
  auto tail = test::noise(19200, 1e-35f, 123);
  n.process(tail);
  std::vector<float> silence(48000, 0.0f);
  n.process(silence);
  EXPECT_TRUE(std::isfinite(n.gain));
  const double expected = std::pow(10.0, (-6.0 - (10.0 * std::log10(0.05 * 0.05 / 2.0) - 0.691)) / 20.0);
  EXPECT_NEAR(settled_gain(n, 0.05), std::min(10.0, expected), 0.01);
}

}  // namespace
}  // namespace quillon::effects
