/*
 * Drives one block of audio through a fixed series of effect stages, each rewriting the same
 * buffer so that the next stage hears its output. The constructor gives the stages their rate,
 * derives the time coefficients and sizes the loudness window. After that, setters limit a
 * parameter and store it in its stage, where the next processed block finds it. Setters for times
 * also refresh the coefficient derived from the time.
 */
#include "equalizer/effects_chain.hpp"

#include <algorithm>
#include <cstdint>

#include "equalizer/flush_denormals.hpp"

namespace quillon {
namespace {

// The argument order decides what NaN becomes: std::max(low, NaN) returns its first argument, so
// NaN ends as the low bound and never reaches a stage.
float clamp(float value, float low, float high) { return std::min(high, std::max(low, value)); }

}  // namespace

EffectsChain::EffectsChain(float sample_rate) : rate_(sample_rate) {
  dc_.rate = high_pass_.rate = eq_.rate = de_esser_.rate = gate_.rate = denoiser_.rate =
      compressor_.rate = exciter_.rate = enhancer_.rate = loudness_.rate = limiter_.rate =
          breath_.rate = rate_;

  gate_.attack_coef = effects::time_coefficient(gate_.attack_ms, rate_);
  gate_.release_coef = effects::time_coefficient(gate_.release_ms, rate_);
  compressor_.attack_coef = effects::time_coefficient(compressor_.attack_ms, rate_);
  compressor_.release_coef = effects::time_coefficient(compressor_.release_ms, rate_);
  limiter_.release_coef = effects::time_coefficient(limiter_.release_ms, rate_);

  // 400 ms of samples, the rate taken as a whole number. At least one slot, so that a
  // nonsensical rate cannot make the window empty.
  const auto whole_rate = static_cast<std::uint64_t>(std::max(0.0f, rate_));
  // Multiplying before dividing keeps the integer result exact: 44100 gives 17640 slots, whereas
  // 400 / 1000 alone would be 0. A rate of 2 gives 0, which the lower limit raises to 1.
  loudness_.window.assign(std::max<std::uint64_t>(1, whole_rate * 400 / 1000), 0.0f);
}

// A stage that is off is skipped entirely, so its memories stay as its last block left them, and
// switching it on again resumes from there unless reset() ran in between. The limiter follows the
// loudness stage and so sees the level after that gain.
void EffectsChain::process(std::span<float> samples) noexcept {
  if (samples.empty()) return;
  ScopedFlushDenormals flush;
  if (dc_.enabled) dc_.process(samples);
  if (high_pass_.enabled) high_pass_.process(samples);
  if (eq_.enabled) eq_.process(samples);
  // DeEsser: no operation switches it on, so it never touches audio.
  if (gate_.enabled) gate_.process(samples);
  if (denoiser_.enabled) denoiser_.process(samples);
  if (compressor_.enabled) compressor_.process(samples);
  if (exciter_.enabled) exciter_.process(samples);
  if (enhancer_.enabled) enhancer_.process(samples);
  if (loudness_.enabled) loudness_.process(samples);
  if (limiter_.enabled) limiter_.process(samples);
  if (breath_.enabled) breath_.process(samples);
}

void EffectsChain::reset() noexcept {
  dc_.reset();
  high_pass_.reset();
  eq_.reset();
  de_esser_.reset();
  gate_.reset();
  denoiser_.reset();
  compressor_.reset();
  enhancer_.reset();
  loudness_.reset();
  limiter_.reset();
  breath_.reset();
}

// The index check comes first because bands run from 0 to 9; a negative number converted to size_t
// becomes huge and is dropped too. A gain of 20 is stored as 12.
void EffectsChain::eq_set_gain(std::size_t band, float gain_db) noexcept {
  if (band >= kBandCount) return;
  eq_.set_gain(band, clamp(gain_db, -12.0f, 12.0f));
}

// Three values change bands 0 to 2, twelve values use the first ten, and an empty list changes
// nothing.
void EffectsChain::eq_set_all_gains(std::span<const float> gains_db) noexcept {
  const std::size_t n = std::min(gains_db.size(), kBandCount);
  for (std::size_t band = 0; band < n; ++band) eq_set_gain(band, gains_db[band]);
}

std::array<float, EffectsChain::kBandCount> EffectsChain::eq_get_all_gains() const noexcept {
  return eq_.gains;
}

void EffectsChain::noise_gate_set_threshold(float db) noexcept {
  gate_.threshold_db = clamp(db, -60.0f, 0.0f);
}

// The coefficient is taken from the stored, clamped time, so a request for 0 ms becomes 0.1 ms and
// the time constant cannot be zero. At 48000 Hz that is 4.8 samples, a coefficient of about 0.81.
void EffectsChain::noise_gate_set_attack(float ms) noexcept {
  gate_.attack_ms = clamp(ms, 0.1f, 100.0f);
  gate_.attack_coef = effects::time_coefficient(gate_.attack_ms, gate_.rate);
}

void EffectsChain::noise_gate_set_release(float ms) noexcept {
  gate_.release_ms = clamp(ms, 1.0f, 500.0f);
  gate_.release_coef = effects::time_coefficient(gate_.release_ms, gate_.rate);
}

void EffectsChain::denoiser_set_threshold(float db) noexcept {
  denoiser_.threshold_db = clamp(db, -80.0f, 0.0f);
}

void EffectsChain::compressor_set_threshold(float db) noexcept {
  compressor_.threshold_db = clamp(db, -60.0f, 0.0f);
}

// The lower bound keeps a zero or negative ratio out of the compressor.
void EffectsChain::compressor_set_ratio(float ratio) noexcept {
  compressor_.ratio = clamp(ratio, 1.0f, 20.0f);
}

void EffectsChain::compressor_set_attack(float ms) noexcept {
  compressor_.attack_ms = clamp(ms, 0.1f, 100.0f);
  compressor_.attack_coef = effects::time_coefficient(compressor_.attack_ms, compressor_.rate);
}

void EffectsChain::compressor_set_release(float ms) noexcept {
  compressor_.release_ms = clamp(ms, 1.0f, 500.0f);
  compressor_.release_coef = effects::time_coefficient(compressor_.release_ms, compressor_.rate);
}

void EffectsChain::exciter_set_amount(float amount) noexcept {
  exciter_.amount = clamp(amount, 0.0f, 1.0f);
}

void EffectsChain::spectral_enhancer_set_amount(float amount) noexcept {
  enhancer_.amount = clamp(amount, 0.0f, 1.0f);
}

void EffectsChain::spectral_enhancer_set_frequency(float hz) noexcept {
  enhancer_.frequency = clamp(hz, 2000.0f, 16000.0f);
}

void EffectsChain::loudness_set_target(float lufs) noexcept {
  loudness_.target_lufs = clamp(lufs, -30.0f, -6.0f);
}

// With 0 dB as the upper bound the threshold cannot exceed full scale; -6 dB is an amplitude of
// about 0.5.
void EffectsChain::limiter_set_threshold(float db) noexcept {
  limiter_.threshold_db = clamp(db, -6.0f, 0.0f);
}

void EffectsChain::limiter_set_release(float ms) noexcept {
  limiter_.release_ms = clamp(ms, 1.0f, 100.0f);
  limiter_.release_coef = effects::time_coefficient(limiter_.release_ms, limiter_.rate);
}

void EffectsChain::breath_controller_set_amount(float amount) noexcept {
  breath_.amount = clamp(amount, 0.0f, 1.0f);
}

}  // namespace quillon
