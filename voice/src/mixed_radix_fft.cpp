/*
 * Computes complex transforms of n points as a chain of radix 2, 3, 4 and 5 passes that is planned
 * once and then replayed. The constructor factors n and records for each factor the sub-transform
 * length, the stride and where its twiddles start in one shared table. run() walks that plan in
 * order, each pass reading one pair of arrays and writing another, the two pairs being the
 * caller's arrays and the instance's work buffers. The direction is a template flag that
 * conjugates the twiddles and reverses the quarter turns. The pass order cannot be changed alone,
 * because each pass's stride and twiddles depend on the passes before it.
 */
#include "voice/src/mixed_radix_fft.hpp"

#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

namespace quillon::voice {
namespace {

// Multiplication by −i (forward) or +i (inverse): the quarter turn inside the odd butterflies.
template <bool Inverse>
inline void quarter_turn(float re, float im, float& out_re, float& out_im) {
  // The turn is a swap and one sign change, with no multiply: 1 + 0i becomes +i here and −i in the
  // forward branch.
  if constexpr (Inverse) {
    out_re = -im;
    out_im = re;
  } else {
    out_re = im;
    out_im = -re;
  }
}



// y[i] = b · w: a butterfly output turned by its twiddle factor.
inline void store_turned(float* yr, float* yi, std::size_t i, float br, float bi, float wr,
                         float wi) {
  yr[i] = br * wr - bi * wi;
  yi[i] = br * wi + bi * wr;
}

// One self-sorting decimation-in-frequency pass of radix R over `stride` interleaved
// sub-transforms of `length` points: y[q + s(R·p + k)] = (Σ_j x[q + s(p + j·m)] ω_R^(jk)) · w_length^(pk).
template <bool Inverse, bool UnitStride>
void pass2(const float* __restrict xr, const float* __restrict xi, float* __restrict yr,
           float* __restrict yi, std::size_t m, std::size_t stride, const float* twr,
           const float* twi) {
  const std::size_t s = UnitStride ? 1 : stride;
  // The constructor plans radix 2 last, with length 2, so m is 1 there, the single factor is 1 and
  // the outputs are the plain sum and difference.
  for (std::size_t p = 0; p < m; ++p) {
    const float wr = twr[p];
    const float wi = Inverse ? -twi[p] : twi[p];
    const float* ar = xr + s * p;
    const float* ai = xi + s * p;
    const float* br = xr + s * (p + m);
    const float* bi = xi + s * (p + m);
    float* y0r = yr + s * (2 * p);
    float* y0i = yi + s * (2 * p);
    float* y1r = y0r + s;
    float* y1i = y0i + s;
    for (std::size_t q = 0; q < s; ++q) {
      const float dr = ar[q] - br[q];
      const float di = ai[q] - bi[q];
      y0r[q] = ar[q] + br[q];
      y0i[q] = ai[q] + bi[q];
      y1r[q] = dr * wr - di * wi;
      y1i[q] = dr * wi + di * wr;
    }
  }
}

// Outputs 1 and 2 share t2 = a0 − ½(a1 + a2) and differ only in the sign of t3, the turned
// difference scaled by sin 60°. Forward, the inputs 0, 1, 0 give t2 = −0.5 and t3 = −0.866i, so
// before the twiddles the outputs are 1, −0.5 − 0.866i and −0.5 + 0.866i.
template <bool Inverse, bool UnitStride>
void pass3(const float* __restrict xr, const float* __restrict xi, float* __restrict yr,
           float* __restrict yi, std::size_t m, std::size_t stride, const float* twr,
           const float* twi) {
  const std::size_t s = UnitStride ? 1 : stride;
  constexpr float kSin60 = 0.8660254F;
  for (std::size_t p = 0; p < m; ++p) {
    // Two factors are stored per p, for outputs 1 and 2; output 0 would have the factor 1, so it
    // has no entry and is written unturned.
    const float w1r = twr[2 * p];
    const float w1i = Inverse ? -twi[2 * p] : twi[2 * p];
    const float w2r = twr[2 * p + 1];
    const float w2i = Inverse ? -twi[2 * p + 1] : twi[2 * p + 1];
    const std::size_t i0 = s * p;
    const std::size_t i1 = s * (p + m);
    const std::size_t i2 = s * (p + 2 * m);
    const std::size_t o0 = s * (3 * p);
    for (std::size_t q = 0; q < s; ++q) {
      const float a0r = xr[i0 + q], a0i = xi[i0 + q];
      const float a1r = xr[i1 + q], a1i = xi[i1 + q];
      const float a2r = xr[i2 + q], a2i = xi[i2 + q];
      const float t1r = a1r + a2r, t1i = a1i + a2i;
      const float t2r = a0r - 0.5F * t1r, t2i = a0i - 0.5F * t1i;
      float t3r = 0.0F;
      float t3i = 0.0F;
      quarter_turn<Inverse>(kSin60 * (a1r - a2r), kSin60 * (a1i - a2i), t3r, t3i);
      const float b1r = t2r + t3r, b1i = t2i + t3i;
      const float b2r = t2r - t3r, b2i = t2i - t3i;
      yr[o0 + q] = a0r + t1r;
      yi[o0 + q] = a0i + t1i;
      store_turned(yr, yi, o0 + s + q, b1r, b1i, w1r, w1i);
      store_turned(yr, yi, o0 + 2 * s + q, b2r, b2i, w2r, w2i);
    }
  }
}

// Two layers of sums and differences, in which only a1 − a3 needs a quarter turn, so the butterfly
// itself has no multiplies. Forward, the inputs 0, 1, 0, 0 give 1, −i, −1, i before the twiddles.
template <bool Inverse, bool UnitStride>
void pass4(const float* __restrict xr, const float* __restrict xi, float* __restrict yr,
           float* __restrict yi, std::size_t m, std::size_t stride, const float* twr,
           const float* twi) {
  const std::size_t s = UnitStride ? 1 : stride;
  for (std::size_t p = 0; p < m; ++p) {
    const float w1r = twr[3 * p];
    const float w1i = Inverse ? -twi[3 * p] : twi[3 * p];
    const float w2r = twr[3 * p + 1];
    const float w2i = Inverse ? -twi[3 * p + 1] : twi[3 * p + 1];
    const float w3r = twr[3 * p + 2];
    const float w3i = Inverse ? -twi[3 * p + 2] : twi[3 * p + 2];
    // Inputs lie m groups apart, outputs one stride apart. In the radix-4 pass of n = 40 (s = 5, m
    // = 2), p = 1 and q = 0 read points 5, 15, 25 and 35 and write 20, 25, 30 and 35.
    const std::size_t i0 = s * p;
    const std::size_t i1 = s * (p + m);
    const std::size_t i2 = s * (p + 2 * m);
    const std::size_t i3 = s * (p + 3 * m);
    const std::size_t o0 = s * (4 * p);
    for (std::size_t q = 0; q < s; ++q) {
      const float a0r = xr[i0 + q], a0i = xi[i0 + q];
      const float a1r = xr[i1 + q], a1i = xi[i1 + q];
      const float a2r = xr[i2 + q], a2i = xi[i2 + q];
      const float a3r = xr[i3 + q], a3i = xi[i3 + q];
      const float s02r = a0r + a2r, s02i = a0i + a2i;
      const float d02r = a0r - a2r, d02i = a0i - a2i;
      const float s13r = a1r + a3r, s13i = a1i + a3i;
      float d13r = 0.0F;
      float d13i = 0.0F;
      quarter_turn<Inverse>(a1r - a3r, a1i - a3i, d13r, d13i);
      const float b1r = d02r + d13r, b1i = d02i + d13i;
      const float b2r = s02r - s13r, b2i = s02i - s13i;
      const float b3r = d02r - d13r, b3i = d02i - d13i;
      yr[o0 + q] = s02r + s13r;
      yi[o0 + q] = s02i + s13i;
      store_turned(yr, yi, o0 + s + q, b1r, b1i, w1r, w1i);
      store_turned(yr, yi, o0 + 2 * s + q, b2r, b2i, w2r, w2i);
      store_turned(yr, yi, o0 + 3 * s + q, b3r, b3i, w3r, w3i);
    }
  }
}

template <bool Inverse, bool UnitStride>
void pass5(const float* __restrict xr, const float* __restrict xi, float* __restrict yr,
           float* __restrict yi, std::size_t m, std::size_t stride, const float* twr,
           const float* twi) {
  const std::size_t s = UnitStride ? 1 : stride;
  constexpr float kC1 = 0.309017F;   // cos(2π/5)
  constexpr float kC2 = -0.809017F;  // cos(4π/5)
  constexpr float kS1 = 0.951057F;   // sin(2π/5)
  constexpr float kS2 = 0.587785F;   // sin(4π/5)
  for (std::size_t p = 0; p < m; ++p) {
    float wr[4];
    float wi[4];
    for (std::size_t k = 0; k < 4; ++k) {
      wr[k] = twr[4 * p + k];
      wi[k] = Inverse ? -twi[4 * p + k] : twi[4 * p + k];
    }
    const std::size_t o0 = s * (5 * p);
    for (std::size_t q = 0; q < s; ++q) {
      float ar[5];
      float ai[5];
      for (std::size_t j = 0; j < 5; ++j) {
        ar[j] = xr[s * (p + j * m) + q];
        ai[j] = xi[s * (p + j * m) + q];
      }
      // Inputs 1 and 4, and likewise 2 and 3, have conjugate factors, so their sums need only the
      // cosines and their differences only the sines.
      const float b1r = ar[1] + ar[4], b1i = ai[1] + ai[4];
      const float b2r = ar[2] + ar[3], b2i = ai[2] + ai[3];
      const float d1r = ar[1] - ar[4], d1i = ai[1] - ai[4];
      const float d2r = ar[2] - ar[3], d2i = ai[2] - ai[3];
      const float t1r = ar[0] + kC1 * b1r + kC2 * b2r, t1i = ai[0] + kC1 * b1i + kC2 * b2i;
      // For output 2 the angles double: cos(8π/5) equals cos(2π/5), so the two cosines trade
      // places, and sin(8π/5) is −sin(2π/5), hence the minus signs in u2.
      const float t2r = ar[0] + kC2 * b1r + kC1 * b2r, t2i = ai[0] + kC2 * b1i + kC1 * b2i;
      float u1r = 0.0F;
      float u1i = 0.0F;
      float u2r = 0.0F;
      float u2i = 0.0F;
      quarter_turn<Inverse>(kS1 * d1r + kS2 * d2r, kS1 * d1i + kS2 * d2i, u1r, u1i);
      quarter_turn<Inverse>(kS2 * d1r - kS1 * d2r, kS2 * d1i - kS1 * d2i, u2r, u2i);
      // Outputs 4 and 3 reuse the parts of outputs 1 and 2 with the turned term subtracted.
      const float br[4] = {t1r + u1r, t2r + u2r, t2r - u2r, t1r - u1r};
      const float bi[4] = {t1i + u1i, t2i + u2i, t2i - u2i, t1i - u1i};
      yr[o0 + q] = ar[0] + b1r + b2r;
      yi[o0 + q] = ai[0] + b1i + b2i;
      for (std::size_t k = 0; k < 4; ++k) {
        store_turned(yr, yi, o0 + (k + 1) * s + q, br[k], bi[k], wr[k], wi[k]);
      }
    }
  }
}

}  // namespace

// Divides out each 2, 3 and 5 and accepts n if 1 is left: 40 goes to 5 and then 1, while 14 stops
// at 7 and is refused.
bool MixedRadixFft::supports(std::size_t n) {
  // Zero is divisible by everything and stays zero, so the loop below would never end.
  if (n == 0) {
    return false;
  }
  for (std::size_t f : {2U, 3U, 5U}) {
    while (n % f == 0) {
      n /= f;
    }
  }
  return n == 1;
}

// Factors n, then lays out one pass per factor together with its twiddles. For n = 40 the radices
// are 5, 4 and 2, with length and stride 40 and 1, 8 and 5, then 2 and 20.
MixedRadixFft::MixedRadixFft(std::size_t n) : n_(n), work_re_(n), work_im_(n) {
  assert(supports(n));
  std::vector<int> radices;
  std::size_t rest = n;
  for (int odd : {5, 3}) {
    while (rest % static_cast<std::size_t>(odd) == 0) {
      radices.push_back(odd);
      rest /= static_cast<std::size_t>(odd);
    }
  }
  // With the 5s and 3s gone, a supported n leaves a power of two, and taking out the 4s leaves 1
  // or 2, so a single test for 2 completes the factoring.
  while (rest % 4 == 0) {
    radices.push_back(4);
    rest /= 4;
  }
  if (rest == 2) {
    radices.push_back(2);
  }

  // length · stride stays equal to n from pass to pass, which is what makes each pass cover the
  // whole array.
  std::size_t length = n;
  std::size_t stride = 1;
  for (int radix : radices) {
    const auto r = static_cast<std::size_t>(radix);
    const std::size_t m = length / r;
    // The table size before this pass's factors are appended is their offset. Each pass adds (r −
    // 1) · m of them, so n = 40 has offsets 0, 32 and 38 and 39 factors in total.
    passes_.push_back({radix, length, stride, tw_re_.size()});
    // Angles in double precision so that the factors are exact to float rounding.
    for (std::size_t p = 0; p < m; ++p) {
      // k runs inside p, so factor k of group p sits at (r − 1) · p + k − 1, the index the passes
      // read; changing the nesting means changing them too.
      for (std::size_t k = 1; k < r; ++k) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(p * k) /
                             static_cast<double>(length);
        tw_re_.push_back(static_cast<float>(std::cos(angle)));
        tw_im_.push_back(static_cast<float>(std::sin(angle)));
      }
    }
    length = m;
    stride *= r;
  }
}

void MixedRadixFft::forward(float* re, float* im) { run<false>(re, im); }
void MixedRadixFft::inverse(float* re, float* im) { run<true>(re, im); }

template <bool Inverse>
void MixedRadixFft::run(float* re, float* im) {
  float* src_re = re;
  float* src_im = im;
  float* dst_re = work_re_.data();
  float* dst_im = work_im_.data();
  for (const Pass& pass : passes_) {
    const std::size_t m = pass.length / static_cast<std::size_t>(pass.radix);
    // Source and destination are the two halves of the ping-pong pair and never overlap.
    float* const xr = src_re;
    float* const xi = src_im;
    float* const yr = dst_re;
    float* const yi = dst_im;
    const float* twr = tw_re_.data() + pass.twiddle_offset;
    const float* twi = tw_im_.data() + pass.twiddle_offset;
    // The first pass has a single sub-transform; compiled apart, its inner loop disappears.
    const bool unit = pass.stride == 1;
    switch (pass.radix) {
      case 2:
        unit ? pass2<Inverse, true>(xr, xi, yr, yi, m, 1, twr, twi)
             : pass2<Inverse, false>(xr, xi, yr, yi, m, pass.stride, twr, twi);
        break;
      case 3:
        unit ? pass3<Inverse, true>(xr, xi, yr, yi, m, 1, twr, twi)
             : pass3<Inverse, false>(xr, xi, yr, yi, m, pass.stride, twr, twi);
        break;
      case 4:
        unit ? pass4<Inverse, true>(xr, xi, yr, yi, m, 1, twr, twi)
             : pass4<Inverse, false>(xr, xi, yr, yi, m, pass.stride, twr, twi);
        break;
      // Only radix 5 gets here, since the constructor plans no radix other than 2, 3, 4 and 5.
      default:
        unit ? pass5<Inverse, true>(xr, xi, yr, yi, m, 1, twr, twi)
             : pass5<Inverse, false>(xr, xi, yr, yi, m, pass.stride, twr, twi);
        break;
    }
    // After the swap src names the newest result, which the next pass reads, and dst the older
    // data it may overwrite.
    std::swap(src_re, dst_re);
    std::swap(src_im, dst_im);
  }
  // An odd number of passes ends in the work buffers and must be copied back: n = 40 takes three
  // passes and copies, n = 16 takes two and does not. For n = 1 there are no passes and the input
  // is already the result.
  if (src_re != re) {
    for (std::size_t i = 0; i < n_; ++i) {
      re[i] = src_re[i];
      im[i] = src_im[i];
    }
  }
}

}  // namespace quillon::voice
