/*
 * Checks the audio effects chain through its setters, getters and processed samples. Most tests
 * build a chain, push a synthetic signal (sine, noise, alternating samples, a lone spike) through
 * it in place and measure the level or peak that comes out. Others run two chains on copies of one
 * signal and ask for bit-identical output, which shows that a setting, a block split or a reset
 * leaves no trace. Chains carry filter and envelope state from call to call, so compared chains
 * must get the same samples in the same order.
 */
#include "equalizer/effects_chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/equalizer/signals.hpp"

namespace quillon {
namespace {

using test::alternating;
using test::amplitude_at;
using test::every_stage_on;
using test::noise;
using test::run;
using test::sine;
using test::to_db;

// About 0.891 as a linear sample value.
const float kLimit = std::pow(10.0f, -1.0f / 20.0f);  // the default limiter threshold, -1 dB

// Compared exactly, because other tests lean on these values: kLimit assumes the -1 dB threshold,
// and compressor_chain switches off just the stages that start enabled.
TEST(EffectsChain, NewChainHasTheDocumentedDefaults) {
  const EffectsChain c(48000.0f);
  EXPECT_TRUE(c.eq_is_enabled());
  EXPECT_EQ(c.eq_get_all_gains(), (std::array<float, 10>{}));
  EXPECT_TRUE(c.limiter_is_enabled());
  EXPECT_EQ(c.limiter_threshold(), -1.0f);
  EXPECT_EQ(c.limiter_release(), 10.0f);
  EXPECT_TRUE(c.spectral_enhancer_is_enabled());
  EXPECT_EQ(c.spectral_enhancer_amount(), 0.12f);
  EXPECT_EQ(c.spectral_enhancer_frequency(), 10000.0f);
  EXPECT_FALSE(c.noise_gate_is_enabled());
  EXPECT_EQ(c.noise_gate_threshold(), -40.0f);
  EXPECT_EQ(c.noise_gate_attack(), 1.0f);
  EXPECT_EQ(c.noise_gate_release(), 50.0f);
  EXPECT_FALSE(c.compressor_is_enabled());
  EXPECT_EQ(c.compressor_threshold(), -20.0f);
  EXPECT_EQ(c.compressor_ratio(), 2.0f);
  EXPECT_EQ(c.compressor_attack(), 10.0f);
  EXPECT_EQ(c.compressor_release(), 80.0f);
  EXPECT_FALSE(c.exciter_is_enabled());
  EXPECT_EQ(c.exciter_amount(), 0.3f);
  EXPECT_FALSE(c.loudness_is_enabled());
  EXPECT_EQ(c.loudness_target(), -16.0f);
  EXPECT_FALSE(c.breath_controller_is_enabled());
  EXPECT_EQ(c.breath_controller_amount(), 0.5f);
  EXPECT_FALSE(c.denoiser_is_enabled());
  EXPECT_EQ(c.denoiser_threshold(), -50.0f);
}

TEST(EffectsChain, SettersClampAndStore) {
  using Set = void (EffectsChain::*)(float);
  using Get = float (EffectsChain::*)() const;
  // Pointers to members let one loop drive each setter together with its own getter; low and high
  // are the inclusive ends of the accepted range.
  struct Case {
    const char* name;
    Set set;
    Get get;
    float low, high;
  };
  const Case cases[] = {
      {"gate threshold", &EffectsChain::noise_gate_set_threshold, &EffectsChain::noise_gate_threshold, -60, 0},
      {"gate attack", &EffectsChain::noise_gate_set_attack, &EffectsChain::noise_gate_attack, 0.1f, 100},
      {"gate release", &EffectsChain::noise_gate_set_release, &EffectsChain::noise_gate_release, 1, 500},
      {"denoiser threshold", &EffectsChain::denoiser_set_threshold, &EffectsChain::denoiser_threshold, -80, 0},
      {"compressor threshold", &EffectsChain::compressor_set_threshold, &EffectsChain::compressor_threshold, -60, 0},
      {"compressor ratio", &EffectsChain::compressor_set_ratio, &EffectsChain::compressor_ratio, 1, 20},
      {"compressor attack", &EffectsChain::compressor_set_attack, &EffectsChain::compressor_attack, 0.1f, 100},
      {"compressor release", &EffectsChain::compressor_set_release, &EffectsChain::compressor_release, 1, 500},
      {"exciter amount", &EffectsChain::exciter_set_amount, &EffectsChain::exciter_amount, 0, 1},
      {"enhancer amount", &EffectsChain::spectral_enhancer_set_amount, &EffectsChain::spectral_enhancer_amount, 0, 1},
      {"enhancer frequency", &EffectsChain::spectral_enhancer_set_frequency, &EffectsChain::spectral_enhancer_frequency, 2000, 16000},
      {"loudness target", &EffectsChain::loudness_set_target, &EffectsChain::loudness_target, -30, -6},
      {"limiter threshold", &EffectsChain::limiter_set_threshold, &EffectsChain::limiter_threshold, -6, 0},
      {"limiter release", &EffectsChain::limiter_set_release, &EffectsChain::limiter_release, 1, 100},
      {"breath amount", &EffectsChain::breath_controller_set_amount, &EffectsChain::breath_controller_amount, 0, 1},
  };
  for (const Case& c : cases) {
    EffectsChain chain(48000.0f);
    // A value inside the range must come back bit for bit, for example -30 for the gate
    // threshold's -60 to 0.
    const float mid = (c.low + c.high) / 2.0f;
    (chain.*c.set)(mid);
    EXPECT_EQ((chain.*c.get)(), mid) << c.name;
    (chain.*c.set)(c.high + 1000.0f);
    // The 1000 overshoot leaves even the widest range: the enhancer frequency is sent 17000 and
    // then 1000, against limits of 2000 and 16000.
    EXPECT_EQ((chain.*c.get)(), c.high) << c.name;
    (chain.*c.set)(c.low - 1000.0f);
    EXPECT_EQ((chain.*c.get)(), c.low) << c.name;
    (chain.*c.set)(NAN);
    // NaN compares false with both limits, so a plain clamp would let it through and it could then
    // spread into the samples. Which number is kept instead is left open here.
    EXPECT_FALSE(std::isnan((chain.*c.get)())) << c.name;
  }
}

TEST(EffectsChain, EqualizerGainsClampAndIgnoreBandsBeyondNine) {
  EffectsChain chain(48000.0f);
  chain.eq_set_gain(0, 20.0f);
  chain.eq_set_gain(1, -30.0f);
  chain.eq_set_gain(2, 3.5f);
  // Index 10 is the first past the last band; the call must change no gain and write nothing
  // outside the array.
  chain.eq_set_gain(10, 5.0f);
  EXPECT_EQ(chain.eq_get_all_gains(), (std::array<float, 10>{12, -12, 3.5f, 0, 0, 0, 0, 0, 0, 0}));

  struct Case {
    std::vector<float> gains;
    std::array<float, 10> expected;
  };
  // A short list sets the leading bands and leaves the rest, a long one is cut after ten, and an
  // empty one changes nothing.
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3, 9, 9, 9, 9, 9, 9, 9}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{}, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    EffectsChain all(48000.0f);
    // Presetting 9 tells an untouched band from one reset to 0.
    all.eq_set_all_gains(std::vector<float>(10, 9.0f));
    all.eq_set_all_gains(c.gains);
    EXPECT_EQ(all.eq_get_all_gains(), c.expected) << c.gains.size();
  }
}

// The spike is lowered from 1.0 to about 0.891 at its own index, so the limiter must act on the
// very sample that exceeds the threshold and the chain must add no delay. Both signs are tried
// because the limit applies to magnitude.
TEST(EffectsChain, IsolatedFullScaleSampleLeavesAtMinusOneDecibel) {
  for (float sign : {1.0f, -1.0f}) {
    EffectsChain chain(48000.0f);
    std::vector<float> x(4800, 0.0f);
    x[2400] = sign;
    run(chain, x);
    EXPECT_NEAR(x[2400], sign * kLimit, 1e-6f);
  }
}

TEST(EffectsChain, NewChainPassesSpeechBandAndCutsOnlyTheLowest) {
  struct Case {
    double hz;
    double min_db, max_db;
  };
  const Case cases[] = {
      {1000.0, -0.1, 0.1},  // equalizer flat, enhancer lift still tiny here
      {40.0, -14.0, -10.0},  // an octave under the 80 Hz high-pass
  };
  for (const Case& c : cases) {
    EffectsChain chain(48000.0f);
    auto x = sine(c.hz, 48000.0, 48000, 0.3);
    run(chain, x);
    // The first half second is dropped so that filter start-up doesn't count. The remaining 24000
    // samples hold whole periods of both tones: 500 at 1000 Hz and 20 at 40 Hz.
    const std::span<const float> tail(x.data() + 24000, 24000);
    const double db = to_db(amplitude_at(tail, c.hz, 48000.0) / 0.3);
    EXPECT_GT(db, c.min_db) << c.hz;
    EXPECT_LT(db, c.max_db) << c.hz;
  }
}

// Level of a centre-frequency sine after the default chain with one band set to `gain_db`.
double band_level(float rate, std::size_t band, float gain_db) {
  const double hz = effects::kEqCentres[band];
  EffectsChain chain(rate);
  chain.eq_set_gain(band, gain_db);
  const std::size_t settle = static_cast<std::size_t>(rate / 2);
  // At 48000 Hz this is 1536 * 8 = 12288 samples, eight periods of 31.25 Hz.
  const std::size_t window = static_cast<std::size_t>(rate / 31.25f) * 8;  // whole periods of every centre
  // The low level keeps the limiter out of the measurement: 0.05 raised by 12 dB is about 0.2,
  // well under 0.891.
  auto x = sine(hz, rate, settle + window, 0.05);
  run(chain, x);
  // The level is not divided by the input's 0.05, so only the difference between two calls is
  // meaningful.
  return to_db(amplitude_at(std::span<const float>(x.data() + settle, window), hz, rate));
}

TEST(EffectsChain, EachBandReachesItsGainAtItsCentre) {
  for (float rate : {48000.0f, 24000.0f}) {
    for (std::size_t band = 0; band < 10; ++band) {
      // A sine at or above half the sample rate cannot be represented, so such a band has no level
      // to measure.
      if (effects::kEqCentres[band] >= rate / 2) continue;
      // Subtracting the level at 0 dB removes the input level and what the high-pass and enhancer
      // do at this frequency, leaving the band's own gain.
      const double flat = band_level(rate, band, 0.0f);
      for (float gain : {12.0f, -12.0f, 5.0f}) {
        EXPECT_NEAR(band_level(rate, band, gain) - flat, gain, 0.2)
            << "rate " << rate << " band " << band << " gain " << gain;
      }
    }
  }
}

// Setting zeros explicitly must give the same samples, bit for bit, as never touching the
// equalizer.
TEST(EffectsChain, BandsAtZeroDecibelsAreFlat) {
  for (float rate : {48000.0f, 24000.0f, 16000.0f}) {
    EffectsChain flat(rate);
    flat.eq_set_all_gains(std::vector<float>(10, 0.0f));
    EffectsChain untouched(rate);
    auto a = noise(static_cast<std::size_t>(rate), 0.5f);
    auto b = a;
    run(flat, a);
    run(untouched, b);
    EXPECT_EQ(a, b) << rate;
  }
}

// The gain stays readable although the band has no effect at this rate. Noise has energy across
// the spectrum, so a band filtering by 12 dB would break the exact match.
TEST(EffectsChain, BandAtOrAboveNyquistPassesAudioButKeepsItsGain) {
  struct Case {
    float rate;
    std::size_t band;
  };
  const Case cases[] = {{24000.0f, 9}, {32000.0f, 9}, {16000.0f, 8}, {16000.0f, 9}};
  for (const Case& c : cases) {
    EffectsChain set(c.rate);
    set.eq_set_gain(c.band, 12.0f);
    EXPECT_EQ(set.eq_get_all_gains()[c.band], 12.0f);
    EffectsChain untouched(c.rate);
    auto a = noise(static_cast<std::size_t>(c.rate), 0.3f);
    auto b = a;
    run(set, a);
    run(untouched, b);
    EXPECT_EQ(a, b) << c.rate << " band " << c.band;
  }
}

TEST(EffectsChain, EveryStageAndGainAtTwentyFourKilohertzStaysFinite) {
  for (float gain : {0.0f, 12.0f, -12.0f}) {
    EffectsChain chain = every_stage_on(24000.0f, std::vector<float>(10, gain));
    auto x = noise(24000 * 10, 0.5f);
    run(chain, x);
    float peak = 0.0f;
    for (float v : x) {
      // Checked before the peak is updated, since std::max(peak, NaN) returns peak and would hide
      // a NaN.
      ASSERT_TRUE(std::isfinite(v)) << gain;
      peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LT(peak, 1.0f) << gain;  // -1 dB limiter; the breath stage after it stays below 1
  }
}

TEST(EffectsChain, BlockSizeDoesNotChangeTheResult) {
  EffectsChain whole = every_stage_on(48000.0f);
  EffectsChain pieces = every_stage_on(48000.0f);
  auto a = noise(48000, 0.4f);
  auto b = a;
  whole.process(a);
  std::size_t at = 0;
  // Uneven cuts, one of them empty, take 3489 samples; the last call takes the other 44511. State
  // has to carry over each cut exactly, and the empty block must change nothing.
  for (std::size_t n : {1u, 7u, 480u, 0u, 3000u, 1u}) {
    pieces.process(std::span<float>(b).subspan(at, n));
    at += n;
  }
  pieces.process(std::span<float>(b).subspan(at));
  EXPECT_EQ(a, b);
}

TEST(EffectsChain, ResetClearsStateAndKeepsSettings) {
  EffectsChain used = every_stage_on(48000.0f);
  // Differs from the 10 ms default, so a reset that also restored defaults would show up in the
  // output.
  used.limiter_set_release(3.0f);
  auto warm = noise(30000, 0.6f, 7);
  run(used, warm);
  used.reset();

  EffectsChain fresh = every_stage_on(48000.0f);
  fresh.limiter_set_release(3.0f);
  auto a = noise(30000, 0.3f, 99);
  auto b = a;
  run(used, a);
  run(fresh, b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(used.eq_get_all_gains(), fresh.eq_get_all_gains());
  EXPECT_TRUE(used.compressor_is_enabled());
}

// Compressor alone (the high-pass has no switch and runs throughout).
EffectsChain compressor_chain(bool on) {
  // Equalizer, enhancer and limiter start enabled and are switched off here; the other switchable
  // stages are off in a new chain.
  EffectsChain c(48000.0f);
  c.eq_set_enabled(false);
  c.spectral_enhancer_set_enabled(false);
  c.limiter_set_enabled(false);
  c.compressor_set_enabled(on);
  return c;
}

TEST(EffectsChain, SwitchedOffStageFreezesAndResumes) {
  EffectsChain chain = compressor_chain(true);
  // Gets the same blocks as the other chain, so that the high-pass state matches when the middle
  // blocks are compared.
  EffectsChain never = compressor_chain(false);
  auto first = alternating(48000, 0.5f);  // settles the compressor's gain near 0.6
  auto first_off = first;
  run(chain, first);
  run(never, first_off);

  // Switched off: the stage is skipped whole, so the block is what the chain without it gives,
  // and a second of silence (which would lift a running compressor's gain to 1) moves nothing.
  chain.compressor_set_enabled(false);
  std::vector<float> middle(48000, 0.0f);
  auto middle_off = middle;
  run(chain, middle);
  run(never, middle_off);
  EXPECT_EQ(middle, middle_off);

  chain.compressor_set_enabled(true);
  auto third = alternating(480, 0.5f);
  run(chain, third);
  // The first sample is the one that shows the gain held over the pause: 0.5 * 0.6 = 0.3, whereas
  // a gain of 1 would give 0.5. Later samples would let the compressor settle again.
  EXPECT_NEAR(std::fabs(third[0]), 0.3f, 0.02f);  // frozen gain 0.6, not 0 (closed) or 1
}

TEST(EffectsChain, TimeSetterTakesEffectAtOnce) {
  // After a full-scale spike the limiter keeps pulling a steady +-0.5 down until its envelope
  // has fallen below the -1 dB threshold: about a quarter of a release time.
  auto samples_held_down = [](float release_ms) {
    EffectsChain limited(48000.0f);
    limited.eq_set_enabled(false);
    limited.spectral_enhancer_set_enabled(false);
    limited.limiter_set_release(release_ms);
    // Copied after the settings are made, so the two chains differ in the limiter alone and any
    // difference in output is its doing.
    EffectsChain open = limited;
    open.limiter_set_enabled(false);
    auto x = alternating(2000, 0.5f);
    x[0] = 1.0f;
    auto y = x;
    limited.process(x);
    open.process(y);
    // Counting starts after the spike at index 0 and ends at the first sample where both outputs
    // agree exactly, which is when the limiter has let go.
    std::size_t n = 1;
    while (n < x.size() && x[n] != y[n]) ++n;
    return n;
  };
  const std::size_t at_zero = samples_held_down(0.0f);  // stored as 1 ms = 48 samples
  const std::size_t at_ten = samples_held_down(10.0f);
  // A quarter of 48 samples is about 12, and a quarter of the 480 samples in 10 ms about 120. A
  // setter whose value was stored but not applied would leave the first count near the 10 ms
  // default's and fail the limit of 20.
  EXPECT_GT(at_zero, 5u);
  EXPECT_LT(at_zero, 20u);
  EXPECT_GT(at_ten, 80u);
  EXPECT_LT(at_ten, 200u);
}

}  // namespace
}  // namespace quillon
