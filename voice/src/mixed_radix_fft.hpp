#pragma once

#include <cstddef>
#include <vector>

namespace quillon::voice {

// Complex FFT of any size that factors into 2, 3, 4 and 5 (the stretch engine uses powers of
// two times 1, 3 or 5), single precision, unscaled in both directions: inverse(forward(x)) = n·x.
// Self-sorting (Stockham) passes, radix 3/5 first, then radix 4, then one radix-2 pass when the
// power of two is odd, so no bit-reversal step is needed.
// Thread contract: one instance per caller; forward/inverse write only the instance's own work
// buffers and never allocate.
class MixedRadixFft {
 public:
  // n must be >= 1 and a product of 2, 3 and 5 (checked by the caller; see supports()).
  explicit MixedRadixFft(std::size_t n);

  [[nodiscard]] static bool supports(std::size_t n);
  [[nodiscard]] std::size_t size() const { return n_; }

  // In place on split real/imaginary arrays of size() floats each.
  // forward: X_k = Σ x_m e^(−2πi km/n); inverse: x_m = Σ X_k e^(+2πi km/n).
  void forward(float* re, float* im);
  void inverse(float* re, float* im);

 private:
  struct Pass {
    int radix;
    std::size_t length;          // length of the sub-transforms this pass splits
    std::size_t stride;          // number of interleaved sub-transforms
    std::size_t twiddle_offset;  // into tw_re_/tw_im_: (radix − 1) factors per p
  };

  template <bool Inverse>
  void run(float* re, float* im);

  std::size_t n_;
  std::vector<Pass> passes_;
  std::vector<float> tw_re_, tw_im_;  // forward twiddles; the inverse uses their conjugates
  std::vector<float> work_re_, work_im_;
};

}  // namespace quillon::voice
