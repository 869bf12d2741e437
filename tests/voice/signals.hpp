/*
 * Builds repeatable test signals and measures what comes out of the voice engine. The generators
 * return plain sample vectors that tests pass through the engine. The spectrum then looks at the
 * end of the result, where start-up delay has passed if the signal is long enough, and answers
 * questions about pitch and level from stored magnitudes.
 */
#pragma once

// Test signals and measurements for the voice engine's property tests.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

#include "voice/src/mixed_radix_fft.hpp"

namespace quillon::voice::test {

inline std::vector<float> sine(double hz, double rate, std::size_t n, float amplitude = 0.5F) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return v;
}

// The same seed, length and amplitude give the same samples, so a test can call this twice instead
// of keeping a copy.
inline std::vector<float> noise(std::size_t n, unsigned seed, float amplitude = 0.3F) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> v(n);
  for (float& x : v) {
    x = dist(gen);
  }
  return v;
}

// Band-limited sawtooth at f0 (or, with flat = true, a pulse train whose harmonics are all
// equal) through a two-pole resonator at `formant` Hz: a crude vowel.
inline std::vector<float> resonant_sawtooth(double f0, double formant, double rate, std::size_t n,
                                            double bandwidth = 120.0, bool flat = false) {
  std::vector<double> saw(n, 0.0);
  // Stops below half the rate so that no harmonic folds back: 150 Hz at 24000 Hz gives harmonics 1
  // to 79.
  for (int k = 1; k * f0 < rate / 2; ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      saw[i] += std::sin(2.0 * std::numbers::pi * k * f0 * static_cast<double>(i) / rate) / (flat ? 1.0 : k);
    }
  }
  // The pole radius sets the resonance width: 120 Hz at 24000 Hz gives about 0.984. A positive
  // bandwidth keeps it below one, so the filter decays.
  const double r = std::exp(-std::numbers::pi * bandwidth / rate);
  const double c = 2.0 * r * std::cos(2.0 * std::numbers::pi * formant / rate);
  std::vector<float> out(n);
  double y1 = 0.0;
  double y2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double y = saw[i] * (1.0 - r) + c * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    out[i] = static_cast<float>(y);
  }
  const float peak = std::abs(*std::max_element(out.begin(), out.end(), [](float a, float b) {
    return std::abs(a) < std::abs(b);
  }));
  // Scales the largest sample to 0.5 in magnitude, which needs a signal that is not all zero.
  for (float& x : out) {
    x *= 0.5F / peak;
  }
  return out;
}

// Hann-windowed magnitude spectrum of the last 8192 samples.
struct Spectrum {
  static constexpr std::size_t kSize = 8192;
  std::vector<double> magnitude;
  double bin_hz;

  Spectrum(const std::vector<float>& signal, double rate) : magnitude(kSize / 2), bin_hz(rate / kSize) {
    std::vector<float> re(kSize);
    std::vector<float> im(kSize, 0.0F);
    // The signal must hold at least 8192 samples, because this unsigned subtraction would wrap
    // otherwise. With 20000 samples the window starts at 11808.
    const std::size_t start = signal.size() - kSize;
    for (std::size_t i = 0; i < kSize; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kSize);
      re[i] = static_cast<float>(w * signal[start + i]);
    }
    MixedRadixFft fft(kSize);
    fft.forward(re.data(), im.data());
    // The input is real, so the upper half of the spectrum only mirrors this one.
    for (std::size_t k = 0; k < kSize / 2; ++k) {
      magnitude[k] = std::hypot(re[k], im[k]);
    }
  }

  // Peak frequency in [lo, hi) Hz, refined by a parabola through the log magnitudes.
  [[nodiscard]] double peak_hz(double lo = 20.0, double hi = 1e9) const {
    // Starting at bin 1 or later keeps k - 1 valid below; the exclusive upper bound does the same
    // for k + 1.
    const auto first = static_cast<std::size_t>(std::max(1.0, lo / bin_hz));
    const auto last = std::min(magnitude.size() - 1, static_cast<std::size_t>(hi / bin_hz));
    std::size_t k = first;
    for (std::size_t i = first; i < last; ++i) {
      if (magnitude[i] > magnitude[k]) {
        k = i;
      }
    }
    const double a = std::log(magnitude[k - 1] + 1e-30);
    const double b = std::log(magnitude[k] + 1e-30);
    const double c = std::log(magnitude[k + 1] + 1e-30);
    // Vertex of the parabola through three points, in bins from k. Equal neighbours give 0; a = 0,
    // b = 1, c = 0.5 gives about +0.17, towards the stronger side.
    const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (static_cast<double>(k) + shift) * bin_hz;
  }

  // Largest magnitude within ±width Hz of hz.
  [[nodiscard]] double level_near(double hz, double width) const {
    const auto lo = static_cast<std::size_t>(std::max(1.0, (hz - width) / bin_hz));
    // The extra bin rounds the upper edge outwards: 1200 ± 10 Hz at 24000 Hz covers bins 406 to
    // 414.
    const auto hi = std::min(magnitude.size() - 1, static_cast<std::size_t>((hz + width) / bin_hz) + 1);
    double best = 0.0;
    for (std::size_t k = lo; k <= hi; ++k) {
      best = std::max(best, magnitude[k]);
    }
    return best;
  }
};

// An empty range gives 0. A NaN sample is passed over, since comparing it with the maximum is
// false.
inline float peak_abs(const float* begin, const float* end) {
  float m = 0.0F;
  for (const float* p = begin; p != end; ++p) {
    m = std::max(m, std::abs(*p));
  }
  return m;
}

}  // namespace quillon::voice::test
