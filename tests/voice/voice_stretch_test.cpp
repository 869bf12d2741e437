/*
 * Checks the voice wrapper's settings, its in-place processing, its flush and how it treats odd
 * input. Many tests run two instances built with the same seed, give them histories that should be
 * equivalent, and require identical output, so a single differing sample fails. Others measure the
 * pitch of a shifted tone or read a setting back after calling its setter.
 */
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "tests/voice/signals.hpp"
#include "voice/src/voice_stretch.hpp"

namespace quillon {
namespace {

using voice::test::Spectrum;

constexpr std::uint32_t kRate = 24000;

// Takes the samples by value because processing overwrites them in place; the caller's vector
// stays intact for a second run. The last chunk may be short: 20000 samples in chunks of 480 end
// with one of 320. The chunk size must not be zero, or the loop would not advance.
std::vector<float> run(VoiceStretch& v, std::vector<float> samples, std::size_t chunk = 480) {
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    const std::size_t n = std::min(chunk, samples.size() - at);
    EXPECT_TRUE(v.process(std::span<float>(samples).subspan(at, n)));
  }
  return samples;
}

TEST(VoiceStretch, StartsShiftingDownTwoSemitones) {
  VoiceStretch v = VoiceStretch::seeded_for_testing(kRate, 1);
  EXPECT_EQ(v.semitones(), -2.0F);
  EXPECT_EQ(v.tonality(), 0.3F);
  EXPECT_EQ(v.formant(), 0.0F);
  EXPECT_TRUE(v.enabled());
  EXPECT_EQ(v.sample_rate(), kRate);
  const std::vector<float> out = run(v, voice::test::sine(440.0, kRate, 20000));
  const double want = 440.0 * std::pow(2.0, -2.0 / 12.0);
  // The target is about 392 Hz and the tolerance about 2 Hz. That is finer than the 2.93 Hz bin
  // spacing, so the check relies on the interpolated peak.
  EXPECT_NEAR(Spectrum(out, kRate).peak_hz(), want, 0.005 * want);
}

TEST(VoiceStretch, SettersClampAndIgnoreSmallChangesAndNaN) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(VoiceStretch&)> set;
    std::function<float(const VoiceStretch&)> get;
    float want;
  };
  // Each helper returns a closure holding its own copy of x, which stays valid after the helper
  // returns.
  auto semis = [](float x) { return [x](VoiceStretch& v) { v.set_semitones(x); }; };
  auto tonal = [](float x) { return [x](VoiceStretch& v) { v.set_tonality(x); }; };
  auto form = [](float x) { return [x](VoiceStretch& v) { v.set_formant(x); }; };
  auto get_semis = [](const VoiceStretch& v) { return v.semitones(); };
  auto get_tonal = [](const VoiceStretch& v) { return v.tonality(); };
  auto get_form = [](const VoiceStretch& v) { return v.formant(); };
  // Arguments beyond a limit land on it, even infinity, while NaN leaves the old value. A change
  // of about 0.01 or less is dropped: -2.01 keeps -2, but -2.02 is stored.
  const Case cases[] = {
      {"semitones 30", semis(30.0F), get_semis, 24.0F},
      {"semitones -30", semis(-30.0F), get_semis, -24.0F},
      {"semitones +inf", semis(kInf), get_semis, 24.0F},
      {"semitones -2.005", semis(-2.005F), get_semis, -2.0F},
      {"semitones -2.01", semis(-2.01F), get_semis, -2.0F},
      {"semitones -2.02", semis(-2.02F), get_semis, -2.02F},
      {"semitones NaN", semis(kNaN), get_semis, -2.0F},
      {"formant 20", form(20.0F), get_form, 12.0F},
      {"formant -20", form(-20.0F), get_form, -12.0F},
      {"formant 0.005", form(0.005F), get_form, 0.0F},
      {"formant NaN", form(kNaN), get_form, 0.0F},
      {"tonality -1", tonal(-1.0F), get_tonal, 0.0F},
      {"tonality 2", tonal(2.0F), get_tonal, 1.0F},
      {"tonality 0.305", tonal(0.305F), get_tonal, 0.3F},
      {"tonality NaN", tonal(kNaN), get_tonal, 0.3F},
  };
  for (const Case& c : cases) {
    // A new instance for each case, so every change is measured from the starting values and not
    // from the previous case.
    VoiceStretch v = VoiceStretch::seeded_for_testing(kRate, 1);
    c.set(v);
    // Exact comparison works because the result is a limit, the starting value or the very
    // argument passed in.
    EXPECT_EQ(c.get(v), c.want) << c.what;
  }
}

// Changes are measured against the stored value, not the previous argument: a drift of 0.009
// per call is dropped until it adds up to more than 0.01.
TEST(VoiceStretch, SmallStepsCountFromTheStoredValue) {
  VoiceStretch v = VoiceStretch::seeded_for_testing(kRate, 1);
  v.set_semitones(-2.009F);
  EXPECT_EQ(v.semitones(), -2.0F);
  // Only 0.009 from the last argument but 0.018 from the stored -2, so it is taken.
  v.set_semitones(-2.018F);
  EXPECT_EQ(v.semitones(), -2.018F);
  // The stored value is now -2.018, so this step of 0.009 is dropped again.
  v.set_semitones(-2.027F);
  EXPECT_EQ(v.semitones(), -2.018F);
}

TEST(VoiceStretch, AppliedSemitonesReachTheEngine) {
  VoiceStretch v = VoiceStretch::seeded_for_testing(kRate, 1);
  v.set_semitones(7.0F);
  // With tonality 0 the whole spectrum is scaled, so the 440 Hz tone should land near 659 Hz.
  v.set_tonality(0.0F);
  const std::vector<float> out = run(v, voice::test::sine(440.0, kRate, 20000));
  const double want = 440.0 * std::pow(2.0, 7.0 / 12.0);
  EXPECT_NEAR(Spectrum(out, kRate).peak_hz(), want, 0.005 * want);
}

TEST(VoiceStretch, FlushReturnsTheOutputLatency) {
  struct Case {
    std::uint32_t rate;
    std::size_t latency;
  };
  // Both latencies are 60 ms: 1440 / 24000 and 2880 / 48000.
  for (const Case c : {Case{24000, 1440}, Case{48000, 2880}}) {
    VoiceStretch v = VoiceStretch::seeded_for_testing(c.rate, 1);
    EXPECT_EQ(v.output_latency(), c.latency);
    run(v, voice::test::sine(300.0, c.rate, c.rate / 2));
    // The span only views the samples, so they are checked before the reset at the end of the
    // loop.
    const std::span<const float> tail = v.flush();
    ASSERT_EQ(tail.size(), c.latency) << c.rate;
    EXPECT_GT(voice::test::peak_abs(tail.data(), tail.data() + tail.size()), 0.1F) << c.rate;
    v.reset();
  }
}

TEST(VoiceStretch, DisablingClearsTheEngineOnceAndEnablingLeavesItAlone) {
  const std::vector<float> a = voice::test::noise(5000, 1);
  const std::vector<float> b = voice::test::noise(5000, 2);
  const std::vector<float> c = voice::test::noise(5000, 3);
  VoiceStretch toggled = VoiceStretch::seeded_for_testing(kRate, 4);
  VoiceStretch fresh = VoiceStretch::seeded_for_testing(kRate, 4);

  // Gives this instance a history that the other lacks; without it, the comparison after disabling
  // could not show that anything was cleared.
  run(toggled, a);
  // Processing carries on while disabled: the next run must still return true for each chunk and
  // match the enabled instance.
  toggled.set_enabled(false);
  EXPECT_FALSE(toggled.enabled());
  // Cleared: it now behaves exactly like an engine that never saw `a`.
  EXPECT_EQ(run(toggled, b), run(fresh, b));

  // Neither a second disable nor enabling touches the engine: both keep their history.
  toggled.set_enabled(false);
  toggled.set_enabled(true);
  EXPECT_TRUE(toggled.enabled());
  // Both instances still hold the delayed end of `b`. Had either call above cleared the engine,
  // that tail would be missing from the start of this output and the vectors would differ.
  EXPECT_EQ(run(toggled, c), run(fresh, c));
}

TEST(VoiceStretch, EmptyInputReturnsFalseAndChangesNothing) {
  VoiceStretch v = VoiceStretch::seeded_for_testing(kRate, 1);
  VoiceStretch reference = VoiceStretch::seeded_for_testing(kRate, 1);
  std::vector<float> none;
  EXPECT_FALSE(v.process(none));
  const std::vector<float> in = voice::test::noise(3000, 5);
  // The reference never received the empty call, so equal output shows that the call left no trace
  // in the engine.
  EXPECT_EQ(run(v, in), run(reference, in));
}

TEST(VoiceStretch, NonFiniteSamplesEnterAsSilence) {
  std::vector<float> dirty = voice::test::noise(6000, 6);
  std::vector<float> clean = dirty;
  // The clean copy has zeros exactly where the dirty one has non-finite values, which makes it the
  // expected input after replacement.
  for (std::size_t i : {100U, 1500U, 4000U}) {
    dirty[i] = std::numeric_limits<float>::quiet_NaN();
    clean[i] = 0.0F;
  }
  dirty[2500] = std::numeric_limits<float>::infinity();
  clean[2500] = 0.0F;
  VoiceStretch v = VoiceStretch::seeded_for_testing(kRate, 1);
  VoiceStretch reference = VoiceStretch::seeded_for_testing(kRate, 1);
  std::vector<float> out = run(v, dirty);
  // More sound follows because output lags input: a bad value kept in the engine's history could
  // surface only in this later part.
  const std::vector<float> more = run(v, voice::test::noise(6000, 7));
  out.insert(out.end(), more.begin(), more.end());
  std::vector<float> want = run(reference, clean);
  const std::vector<float> want_more = run(reference, voice::test::noise(6000, 7));
  want.insert(want.end(), want_more.begin(), want_more.end());
  // NaN never equals itself, so this also fails if one reaches the output.
  EXPECT_EQ(out, want);
}

// Chunks longer than the wrapper's one-second input copy go through in pieces, with the same
// result as any other chunking of sound.
TEST(VoiceStretch, LongChunksMatchShortOnes) {
  // Two and a half seconds, 60000 samples, so the single call is longer than two of the wrapper's
  // input copies. The other instance takes 85 chunks of 700 and a last one of 500.
  const std::vector<float> in = voice::test::noise(kRate * 5 / 2, 8);
  VoiceStretch whole = VoiceStretch::seeded_for_testing(kRate, 1);
  VoiceStretch pieces = VoiceStretch::seeded_for_testing(kRate, 1);
  EXPECT_EQ(run(whole, in, in.size()), run(pieces, in, 700));
}

// A device that reports a nonsensical rate must not hang the play path.
TEST(VoiceStretch, ZeroRateStillProcesses) {
  VoiceStretch v = VoiceStretch::seeded_for_testing(0, 1);
  std::vector<float> samples = voice::test::noise(500, 9);
  EXPECT_TRUE(v.process(samples));
  // Only finiteness is required here, as a zero rate gives no meaningful pitch to compare.
  for (float x : samples) {
    ASSERT_TRUE(std::isfinite(x));
  }
}

}  // namespace
}  // namespace quillon
