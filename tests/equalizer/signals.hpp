// Test signals and measurements for the effects chain tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "equalizer/effects_chain.hpp"

namespace quillon::test {

inline std::vector<float> sine(double hz, double rate, std::size_t count, double amplitude) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  }
  return out;
}

// Deterministic white noise in [-amplitude, amplitude] (a 32-bit LCG, fixed seed).
inline std::vector<float> noise(std::size_t count, float amplitude, std::uint32_t seed = 12345) {
  std::vector<float> out(count);
  for (float& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return out;
}

// Alternating +a, -a: constant magnitude, so per-sample dynamics settle to a fixed gain.
inline std::vector<float> alternating(std::size_t count, float a) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = (i % 2 == 0) ? a : -a;
  return out;
}

// Amplitude of the `hz` component of `x`, by projection on sine and cosine. Exact for a window
// that holds a whole number of periods.
inline double amplitude_at(std::span<const float> x, double hz, double rate) {
  double s = 0.0;
  double c = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
    s += x[i] * std::sin(phase);
    c += x[i] * std::cos(phase);
  }
  return 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(x.size());
}

inline double to_db(double ratio) { return 20.0 * std::log10(ratio); }

// Runs the chain the way the player does: consecutive blocks of `block` samples.
inline void run(EffectsChain& chain, std::span<float> x, std::size_t block = 480) {
  for (std::size_t at = 0; at < x.size(); at += block) {
    chain.process(x.subspan(at, std::min(block, x.size() - at)));
  }
}

// A chain with every stage switched off, for testing one stage alone.
inline EffectsChain bare_chain(float rate) {
  EffectsChain chain(rate);
  chain.eq_set_enabled(false);
  chain.spectral_enhancer_set_enabled(false);
  chain.limiter_set_enabled(false);
  return chain;  // DcBlocker and HighPassFilter stay: the caller decides about the high-pass
}

// Every stage switched on, the equalizer bands set to `gains_db`.
inline EffectsChain every_stage_on(float rate,
                                   const std::vector<float>& gains_db = {6, -3, 2, 0, 4, -6, 3, 1, -2, 5}) {
  EffectsChain chain(rate);
  chain.eq_set_all_gains(gains_db);
  chain.noise_gate_set_enabled(true);
  chain.denoiser_set_enabled(true);
  chain.compressor_set_enabled(true);
  chain.exciter_set_enabled(true);
  chain.loudness_set_enabled(true);
  chain.breath_controller_set_enabled(true);
  return chain;
}

}  // namespace quillon::test
