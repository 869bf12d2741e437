#pragma once

#include <cstddef>
#include <vector>

#include "voice/src/complex_f.hpp"
#include "voice/src/mixed_radix_fft.hpp"

namespace quillon::voice {

// Real transform of N samples into B = N / 2 bands centred half a band above the integer
// frequencies: X_k = Σ_n t_n e^(−2πi (k + ½) n / N), k = 0 … B − 1, unscaled. There is no band
// at 0 Hz or at Nyquist. The inverse returns t_n = 2 Re Σ_k X_k e^(+2πi (k + ½) n / N), so
// inverse(forward(t)) = N·t. Both run through one complex FFT of B points.
// Thread contract: one instance per caller; never allocates after construction.
class HalfBinRealFft {
 public:
  // n: a multiple of 4 whose half MixedRadixFft supports.
  explicit HalfBinRealFft(std::size_t n);

  [[nodiscard]] std::size_t size() const { return n_; }
  [[nodiscard]] std::size_t bands() const { return b_; }

  // time: N floats; spectrum: B values.
  void forward(const float* time, Cf* spectrum);
  void inverse(const Cf* spectrum, float* time);

 private:
  std::size_t n_;
  std::size_t b_;
  MixedRadixFft fft_;
  std::vector<Cf> pre_;   // e^(−2πi m / N), m < B
  std::vector<Cf> post_;  // e^(−i(2π(k + ½) / N + π/2)), k < B
  std::vector<float> work_re_, work_im_;
};

}  // namespace quillon::voice
