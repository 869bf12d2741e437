#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/voice/signals.hpp"
#include "voice/src/stretch_api.h"
#include "voice/src/stretch_engine.hpp"

namespace quillon::voice {
namespace {

using test::peak_abs;
using test::Spectrum;

constexpr double kRate = 24000.0;
constexpr std::size_t kBlock = 2880;

class Engine {
 public:
  explicit Engine(float rate = static_cast<float>(kRate), std::uint32_t seed = 7)
      : handle_(testing::stretch_create_seeded(1, rate, seed)) {}
  ~Engine() { stretch_destroy(handle_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  StretchHandle* get() { return handle_; }

  void transpose(float semitones, float tonality) {
    stretch_set_transpose_semitones(handle_, semitones, tonality);
  }
  void formant(float semitones) { stretch_set_formant_semitones(handle_, semitones, 0); }

  // Equal input and output frame counts per call, as the voice wrapper uses it.
  std::vector<float> run(const std::vector<float>& in, std::size_t chunk = 480) {
    std::vector<float> out(in.size());
    for (std::size_t at = 0; at < in.size(); at += chunk) {
      const auto n = static_cast<int32_t>(std::min(chunk, in.size() - at));
      stretch_process(handle_, in.data() + at, n, out.data() + at, n);
    }
    return out;
  }

 private:
  StretchHandle* handle_;
};

TEST(StretchEngine, OutputLatencyIsHalfTheBlockAtEveryRate) {
  struct Case {
    float rate;
    int64_t latency;
  };
  for (const Case c : {Case{16000, 960}, Case{22050, 1323}, Case{24000, 1440}, Case{44100, 2646},
                       Case{48000, 2880}}) {
    Engine e(c.rate);
    EXPECT_EQ(stretch_output_latency(e.get()), c.latency) << c.rate;
  }
}

TEST(StretchEngine, PitchMapScalesBelowTheTonalityFrequencyAndShiftsAbove) {
  StretchEngine e(1);
  e.configure(1, kBlock, 720);
  const float factor = static_cast<float>(std::pow(2.0, -2.0 / 12.0));
  e.set_pitch_factor(factor, 0.3F);
  EXPECT_NEAR(e.tonality_frequency(), 0.3178389F, 1e-6F);
  EXPECT_NEAR(e.map_frequency(0.1F), 0.0890899F, 1e-6F);
  EXPECT_NEAR(e.map_frequency(0.4F), 0.3653234F, 1e-6F);
  // Continuous at the limit.
  const float limit = e.tonality_frequency();
  EXPECT_NEAR(e.map_frequency(limit * 1.0001F), e.map_frequency(limit), 1e-4F);
  // Tonality 0: no limit, every frequency is scaled.
  e.set_pitch_factor(factor, 0.0F);
  EXPECT_EQ(e.tonality_frequency(), 1.0F);
  EXPECT_NEAR(e.map_frequency(0.4F), 0.4F * factor, 1e-6F);
}

// Two channels, the second silent: the first channel leads every band, so its output must be
// exactly what a one-channel engine makes of the same signal (the one-channel path is a
// rearranged form of the general one), and the silent channel stays silent.
TEST(StretchEngine, SecondSilentChannelLeavesTheFirstExactlyAsMono) {
  const std::vector<float> mono_in = test::resonant_sawtooth(150.0, 700.0, kRate, 15000);
  std::vector<float> stereo_in(2 * mono_in.size(), 0.0F);
  for (std::size_t i = 0; i < mono_in.size(); ++i) {
    stereo_in[2 * i] = mono_in[i];
  }
  auto configure = [](StretchHandle* h) {
    stretch_set_transpose_semitones(h, -0.34F, 0.5F);
    stretch_set_formant_semitones(h, -1.0F, 0);
  };
  Engine mono;
  configure(mono.get());
  const std::vector<float> mono_out = mono.run(mono_in);
  StretchHandle* stereo = testing::stretch_create_seeded(2, static_cast<float>(kRate), 7);
  configure(stereo);
  std::vector<float> stereo_out(stereo_in.size());
  for (std::size_t at = 0; at < mono_in.size(); at += 480) {
    const auto n = static_cast<int32_t>(std::min<std::size_t>(480, mono_in.size() - at));
    stretch_process(stereo, stereo_in.data() + 2 * at, n, stereo_out.data() + 2 * at, n);
  }
  stretch_destroy(stereo);
  for (std::size_t i = 0; i < mono_in.size(); ++i) {
    ASSERT_EQ(stereo_out[2 * i], mono_out[i]) << "frame " << i;
    ASSERT_EQ(stereo_out[2 * i + 1], 0.0F) << "frame " << i;
  }
}

TEST(StretchEngine, ToneMovesByTheTransposeWhenTonalityIsOff) {
  for (const float semitones : {-12.0F, -2.0F, 7.0F}) {
    Engine e;
    e.transpose(semitones, 0.0F);
    const std::vector<float> out = e.run(test::sine(440.0, kRate, 20000));
    const double want = 440.0 * std::pow(2.0, semitones / 12.0);
    EXPECT_NEAR(Spectrum(out, kRate).peak_hz(), want, 0.005 * want) << semitones << " semitones";
  }
}

// Below the tonality frequency a tone is scaled by the pitch factor; above it, it moves by the
// same number of hertz as the tonality frequency itself.
TEST(StretchEngine, ToneAboveTheTonalityFrequencyIsOffsetNotScaled) {
  constexpr float kSemitones = -2.0F;
  constexpr float kTonality = 0.05F;  // cycles per sample
  const double factor = std::pow(2.0, kSemitones / 12.0);
  const double limit_hz = kTonality / std::sqrt(factor) * kRate;
  for (const double hz : {440.0, 3000.0}) {
    Engine e;
    e.transpose(kSemitones, kTonality);
    const std::vector<float> out = e.run(test::sine(hz, kRate, 20000));
    const double want = hz <= limit_hz ? hz * factor : hz + (factor - 1.0) * limit_hz;
    EXPECT_NEAR(Spectrum(out, kRate).peak_hz(), want, 0.005 * want) << hz << " Hz";
  }
}

TEST(StretchEngine, ResetKeepsTheShift) {
  Engine e;
  e.transpose(-12.0F, 0.0F);
  const std::vector<float> in = test::sine(440.0, kRate, 20000);
  e.run(in);
  stretch_reset(e.get());
  const std::vector<float> out = e.run(in);
  EXPECT_NEAR(Spectrum(out, kRate).peak_hz(), 220.0, 1.1);
}

// A vowel-like sound (120 Hz sawtooth through an 800 Hz resonance) with the formants moved by
// ±3 semitones: the harmonics stay on the 120 Hz grid, while the spectral envelope moves by
// 2^(±3/12): above the resonance, the output's level at f is the input's level at f / 1.19.
TEST(StretchEngine, FormantShiftMovesTheEnvelopeAndKeepsTheHarmonics) {
  constexpr double kF0 = 120.0;
  const std::vector<float> in = test::resonant_sawtooth(kF0, 800.0, kRate, 24000);
  const Spectrum before(in, kRate);
  // Log level of the input envelope at any frequency, interpolated between harmonics.
  auto input_level = [&](double hz) {
    const double k = hz / kF0;
    const auto lo = static_cast<int>(std::floor(k));
    const double a = std::log(before.level_near(lo * kF0, 10.0));
    const double b = std::log(before.level_near((lo + 1) * kF0, 10.0));
    return a + (b - a) * (k - lo);
  };
  for (const float semitones : {3.0F, -3.0F}) {
    Engine e;
    e.transpose(0.0F, 0.0F);
    e.formant(semitones);
    const Spectrum after(e.run(in), kRate);
    const double factor = std::pow(2.0, semitones / 12.0);
    for (int k = 10; k <= 20; ++k) {
      const double hz = k * kF0;
      const double moved = input_level(hz / factor);
      const double got = std::log(after.level_near(hz, 10.0));
      EXPECT_NEAR(got, moved, 0.2) << semitones << " st, harmonic " << k;
    }
    // The strongest output components still sit on the input's harmonics.
    for (int k = 1; k <= 12; ++k) {
      EXPECT_NEAR(after.peak_hz(k * kF0 - 40.0, k * kF0 + 40.0), k * kF0, 1.5)
          << semitones << " st, harmonic " << k;
    }
  }
}

// Unshifted, the output is the input one block later, sample for sample (within the phase
// model's small error), and no other nearby delay fits as well.
TEST(StretchEngine, SteadySignalComesOutExactlyOneBlockLate) {
  std::vector<float> in(30000);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    in[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 310.0 * t) +
                               0.2 * std::sin(2 * std::numbers::pi * 1234.5 * t) +
                               0.1 * std::sin(2 * std::numbers::pi * 2750.0 * t));
  }
  Engine e;
  e.transpose(0.0F, 0.0F);
  const std::vector<float> out = e.run(in);
  auto error_at = [&](std::size_t lag) {
    double err = 0.0;
    double ref = 0.0;
    for (std::size_t i = 4 * kBlock; i < in.size(); ++i) {
      err += std::pow(out[i] - in[i - lag], 2.0);
      ref += std::pow(in[i - lag], 2.0);
    }
    return std::sqrt(err / ref);
  };
  const double at_block = error_at(kBlock);
  EXPECT_LT(at_block, 0.05);
  for (std::size_t lag = kBlock - 60; lag <= kBlock + 60; ++lag) {
    if (lag != kBlock) {
      EXPECT_GT(error_at(lag), at_block) << "lag " << lag;
    }
  }
}

TEST(StretchEngine, AfterTwoBlocksOfSilenceTheInputPassesStraightThrough) {
  Engine e;
  e.transpose(-2.0F, 0.3F);
  e.run(test::noise(6000, 1));
  // Silence is still processed while the delayed tail of the noise drains...
  const std::vector<float> silence(2 * kBlock, 0.0F);
  const std::vector<float> tail = e.run(silence);
  EXPECT_GT(peak_abs(tail.data(), tail.data() + kBlock), 0.01F);
  // ...then quiet input (energy below the silence threshold) comes out unchanged and undelayed.
  std::vector<float> quiet(480);
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    quiet[i] = (i % 2 == 0 ? 1e-10F : -1e-10F) * static_cast<float>(i % 7);
  }
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(e.run(quiet), quiet) << "call " << call;
  }
  // An output-only call in pass-through writes zeros.
  std::vector<float> out(100, 1.0F);
  stretch_process(e.get(), nullptr, 0, out.data(), 100);
  EXPECT_EQ(out, std::vector<float>(100, 0.0F));
}

TEST(StretchEngine, SoundAfterSilenceStartsWithoutABurst) {
  Engine e;
  e.transpose(-0.34F, 0.5F);
  e.formant(-1.0F);
  const std::vector<float> speech = test::resonant_sawtooth(140.0, 700.0, kRate, 12000);
  const float in_peak = peak_abs(speech.data(), speech.data() + speech.size());
  for (int round = 0; round < 3; ++round) {
    const std::vector<float> out = e.run(speech);
    EXPECT_LT(peak_abs(out.data(), out.data() + out.size()), 1.5F * in_peak) << "round " << round;
    e.run(std::vector<float>(3 * kBlock, 0.0F));
  }
}

TEST(StretchEngine, SameSeedSameOutputAndTheSeedReachesTheDither) {
  // Reading 180 input frames per 480 output frames stretches time by 8/3, which dithers the
  // phase references of every block, so the seed shows in the output.
  constexpr std::size_t kIn = 180;
  constexpr std::size_t kOut = 480;
  const std::vector<float> in = test::noise(kIn * 40, 2);
  auto render = [&](std::uint32_t seed) {
    Engine e(static_cast<float>(kRate), seed);
    e.transpose(4.0F, 0.5F);
    std::vector<float> out(kOut * 40);
    for (std::size_t call = 0; call < 40; ++call) {
      stretch_process(e.get(), in.data() + call * kIn, kIn, out.data() + call * kOut, kOut);
    }
    return out;
  };
  const std::vector<float> a = render(11);
  EXPECT_EQ(a, render(11));
  EXPECT_NE(a, render(12));
}

TEST(StretchEngine, ChunkingDoesNotChangeTheOutput) {
  const std::vector<float> in = test::noise(20000, 3);
  Engine whole;
  whole.transpose(-0.34F, 0.5F);
  whole.formant(-1.0F);
  std::vector<float> one_call(in.size());
  stretch_process(whole.get(), in.data(), static_cast<int32_t>(in.size()), one_call.data(),
                  static_cast<int32_t>(in.size()));

  Engine pieces;
  pieces.transpose(-0.34F, 0.5F);
  pieces.formant(-1.0F);
  std::mt19937 gen(4);
  std::uniform_int_distribution<std::size_t> size(16, 3000);
  std::vector<float> chunked(in.size());
  for (std::size_t at = 0; at < in.size();) {
    const std::size_t n = std::min(size(gen), in.size() - at);
    stretch_process(pieces.get(), in.data() + at, static_cast<int32_t>(n), chunked.data() + at,
                    static_cast<int32_t>(n));
    at += n;
  }
  EXPECT_EQ(one_call, chunked);
}

struct Setting {
  float semitones;
  float formant;
};

class LongRun : public ::testing::TestWithParam<Setting> {};

// A minute of sound (half noise, half vowel-like sound with pauses long enough to reach
// pass-through) under each product setting: every sample finite and bounded.
TEST_P(LongRun, StaysFiniteAndBounded) {
  const Setting s = GetParam();
  const std::vector<float> noise = test::noise(static_cast<std::size_t>(kRate) * 30, 5);
  std::vector<float> voiced =
      test::resonant_sawtooth(130.0, 650.0, kRate, static_cast<std::size_t>(kRate));
  for (std::size_t i = 0; i < voiced.size(); ++i) {
    if (i % 12000 > 9000) {
      voiced[i] = 0.0F;
    }
  }
  Engine e;
  e.transpose(s.semitones, 0.5F);
  e.formant(s.formant);
  std::vector<float> out = e.run(noise, 960);
  for (int second = 0; second < 30; ++second) {
    const std::vector<float> more = e.run(voiced, 960);
    out.insert(out.end(), more.begin(), more.end());
  }
  const auto bad = std::find_if(out.begin(), out.end(),
                                [](float x) { return !std::isfinite(x) || std::abs(x) > 4.0F; });
  EXPECT_EQ(bad, out.end()) << "sample " << (bad - out.begin());
}

INSTANTIATE_TEST_SUITE_P(ProductSettings, LongRun,
                         ::testing::Values(Setting{-0.34F, -1.0F}, Setting{4.0F, 0.0F}));

TEST(StretchEngine, FlushWritesTheTailAndNothingBeyondTheBlock) {
  Engine e;
  e.transpose(0.0F, 0.0F);
  e.run(test::sine(440.0, kRate, 10000));
  std::vector<float> out(2 * kBlock, 7.0F);
  stretch_flush(e.get(), out.data(), static_cast<int32_t>(out.size()));
  EXPECT_GT(peak_abs(out.data(), out.data() + kBlock / 2), 0.3F);
  EXPECT_LT(peak_abs(out.data(), out.data() + kBlock), 1.0F);
  EXPECT_EQ(std::vector<float>(out.begin() + kBlock, out.end()), std::vector<float>(kBlock, 7.0F));
  // The output side is clear afterwards.
  std::vector<float> again(kBlock / 2, 7.0F);
  stretch_flush(e.get(), again.data(), static_cast<int32_t>(again.size()));
  EXPECT_EQ(again, std::vector<float>(kBlock / 2, 0.0F));
}

}  // namespace
}  // namespace quillon::voice
