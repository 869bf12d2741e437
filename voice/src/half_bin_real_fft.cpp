#include "voice/src/half_bin_real_fft.hpp"

#include <cassert>
#include <cmath>
#include <numbers>

namespace quillon::voice {

HalfBinRealFft::HalfBinRealFft(std::size_t n)
    : n_(n), b_(n / 2), fft_(n / 2), pre_(n / 2), post_(n / 2), work_re_(n / 2), work_im_(n / 2) {
  assert(n % 4 == 0);
  const double dn = static_cast<double>(n);
  for (std::size_t m = 0; m < b_; ++m) {
    const double a = -2.0 * std::numbers::pi * static_cast<double>(m) / dn;
    pre_[m] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    const double p = -(2.0 * std::numbers::pi * (static_cast<double>(m) + 0.5) / dn +
                       std::numbers::pi / 2.0);
    post_[m] = {static_cast<float>(std::cos(p)), static_cast<float>(std::sin(p))};
  }
}

// The even and odd samples, pre-turned by e^(−2πi m / N), form z_m whose B-point transform Z
// satisfies conj Z_(B−1−k) = E_k − i O_k; so E_k = ½(Z_k + conj Z_j), i O_k = ½(Z_k − conj Z_j)
// with j = B − 1 − k, and X_k = E_k + e^(−2πi(k + ½)/N) O_k.
void HalfBinRealFft::forward(const float* time, Cf* spectrum) {
  float* re = work_re_.data();
  float* im = work_im_.data();
  for (std::size_t m = 0; m < b_; ++m) {
    const Cf z = Cf{time[2 * m], time[2 * m + 1]} * pre_[m];
    re[m] = z.re;
    im[m] = z.im;
  }
  fft_.forward(re, im);
  for (std::size_t k = 0; k < b_ / 2; ++k) {
    const std::size_t j = b_ - 1 - k;
    const Cf zk{re[k], im[k]};
    const Cf zj{re[j], im[j]};
    spectrum[k] = ((zk + conj(zj)) + (zk - conj(zj)) * post_[k]) * 0.5F;
    spectrum[j] = ((zj + conj(zk)) + (zj - conj(zk)) * post_[j]) * 0.5F;
  }
}

// The same steps backwards, without the halvings: Z_k = (X_k + conj X_j) + (X_k − conj X_j) ·
// conj(post_k), then the inverse B-point transform and the conjugate pre-turn.
void HalfBinRealFft::inverse(const Cf* spectrum, float* time) {
  float* re = work_re_.data();
  float* im = work_im_.data();
  for (std::size_t k = 0; k < b_ / 2; ++k) {
    const std::size_t j = b_ - 1 - k;
    const Cf xk = spectrum[k];
    const Cf xj = spectrum[j];
    const Cf zk = (xk + conj(xj)) + (xk - conj(xj)) * conj(post_[k]);
    const Cf zj = (xj + conj(xk)) + (xj - conj(xk)) * conj(post_[j]);
    re[k] = zk.re;
    im[k] = zk.im;
    re[j] = zj.re;
    im[j] = zj.im;
  }
  fft_.inverse(re, im);
  for (std::size_t m = 0; m < b_; ++m) {
    const Cf t = Cf{re[m], im[m]} * conj(pre_[m]);
    time[2 * m] = t.re;
    time[2 * m + 1] = t.im;
  }
}

}  // namespace quillon::voice
