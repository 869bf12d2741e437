/*
 * Checks both FFT classes against sums worked out in double precision straight from the
 * definition. The parameterised tests transform seeded random input, compare the result by
 * relative error, then feed it to the inverse and expect the input times n, as neither direction
 * divides by n. The last test uses an impulse and a cosine, whose spectra are known exactly.
 */
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "voice/src/half_bin_real_fft.hpp"
#include "voice/src/mixed_radix_fft.hpp"

namespace quillon::voice {
namespace {

using Cd = std::complex<double>;

// The same seed gives the same signal on each run, so a failure can be repeated.
std::vector<float> random_signal(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
  std::vector<float> v(n);
  for (float& x : v) {
    x = dist(gen);
  }
  return v;
}

// Relative error in the L2 sense: ‖got − want‖ / ‖want‖.
template <typename Got>
double relative_error(const Got& got, const std::vector<Cd>& want) {
  // got is a callable taking an index, so split arrays, Cf values and real samples can all be
  // compared without copying them into one layout.
  double err = 0.0;
  double ref = 0.0;
  for (std::size_t k = 0; k < want.size(); ++k) {
    // std::norm is the squared magnitude, hence the single square root at the end.
    err += std::norm(Cd(got(k)) - want[k]);
    ref += std::norm(want[k]);
  }
  return std::sqrt(err / ref);
}

class ComplexFftTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ComplexFftTest, MatchesNaiveDftBothWays) {
  const std::size_t n = GetParam();
  std::vector<float> re = random_signal(n, 1);
  std::vector<float> im = random_signal(n, 2);
  std::vector<Cd> want(n);
  for (std::size_t k = 0; k < n; ++k) {
    Cd sum = 0.0;
    for (std::size_t m = 0; m < n; ++m) {
      // Whole turns do not change the result, so reducing k * m keeps the angle small and precise:
      // for n = 3072 and k = m = 3071, the product 9431041 becomes 1.
      const double a = -2.0 * std::numbers::pi * static_cast<double>((k * m) % n) / static_cast<double>(n);
      sum += Cd(re[m], im[m]) * Cd(std::cos(a), std::sin(a));
    }
    want[k] = sum;
  }
  // The transform works in place, so the input is kept for checking the inverse.
  const std::vector<float> re0 = re;
  const std::vector<float> im0 = im;
  MixedRadixFft fft(n);
  fft.forward(re.data(), im.data());
  EXPECT_LT(relative_error([&](std::size_t k) { return Cd(re[k], im[k]); }, want), 1e-5);

  fft.inverse(re.data(), im.data());
  std::vector<Cd> scaled(n);
  for (std::size_t m = 0; m < n; ++m) {
    scaled[m] = Cd(re0[m], im0[m]) * static_cast<double>(n);
  }
  EXPECT_LT(relative_error([&](std::size_t m) { return Cd(re[m], im[m]); }, scaled), 1e-5);
}

// Every radix alone and mixed, including the sizes the engine uses (1024, 1536, 3072).
INSTANTIATE_TEST_SUITE_P(Sizes, ComplexFftTest,
                         ::testing::Values(1, 2, 3, 4, 5, 8, 15, 16, 40, 60, 240, 1024, 1536,
                                           3072));

class HalfBinFftTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HalfBinFftTest, ForwardMatchesNaiveTransformAndInverseGivesNTimes) {
  const std::size_t n = GetParam();
  // Half the bands are enough for real input: band n - 1 - k is the conjugate of band k, so with n
  // = 8 band 7 mirrors band 0.
  const std::size_t bands = n / 2;
  const std::vector<float> t = random_signal(n, 3);
  std::vector<Cd> want(bands);
  for (std::size_t k = 0; k < bands; ++k) {
    Cd sum = 0.0;
    for (std::size_t m = 0; m < n; ++m) {
      const double a = -2.0 * std::numbers::pi * (static_cast<double>(k) + 0.5) *
                       static_cast<double>(m) / static_cast<double>(n);
      sum += static_cast<double>(t[m]) * Cd(std::cos(a), std::sin(a));
    }
    want[k] = sum;
  }
  HalfBinRealFft fft(n);
  std::vector<Cf> x(bands);
  fft.forward(t.data(), x.data());
  EXPECT_LT(relative_error([&](std::size_t k) { return Cd(x[k].re, x[k].im); }, want), 1e-4);

  std::vector<float> back(n);
  fft.inverse(x.data(), back.data());
  std::vector<Cd> scaled(n);
  for (std::size_t m = 0; m < n; ++m) {
    scaled[m] = static_cast<double>(t[m]) * static_cast<double>(n);
  }
  EXPECT_LT(relative_error([&](std::size_t m) { return Cd(back[m], 0.0); }, scaled), 1e-4);
}

// Their halves (4, 16, 1024, 1536, 3072) are all among the complex sizes tested above.
INSTANTIATE_TEST_SUITE_P(Sizes, HalfBinFftTest, ::testing::Values(8, 32, 2048, 3072, 6144));

TEST(HalfBinFft, ImpulseIsFlatAndHalfBinCosineHitsOneBand) {
  constexpr std::size_t kN = 3072;
  constexpr std::size_t kBand = 100;
  HalfBinRealFft fft(kN);
  std::vector<float> t(kN, 0.0F);
  std::vector<Cf> x(kN / 2);
  // Only m = 0 contributes, at angle zero, so each band is exactly 1 + 0i.
  t[0] = 1.0F;
  fft.forward(t.data(), x.data());
  for (const Cf& v : x) {
    ASSERT_NEAR(v.re, 1.0F, 1e-5F);
    ASSERT_NEAR(v.im, 0.0F, 1e-5F);
  }
  // The cosine is two opposite exponentials of weight one half. One sums to kN / 2 = 1536 in band
  // 100; the other falls on the mirror band 2971, beyond the 1536 bands returned.
  for (std::size_t m = 0; m < kN; ++m) {
    t[m] = static_cast<float>(std::cos(2.0 * std::numbers::pi * (kBand + 0.5) *
                                       static_cast<double>(m) / kN));
  }
  fft.forward(t.data(), x.data());
  for (std::size_t k = 0; k < kN / 2; ++k) {
    const float want = k == kBand ? kN / 2.0F : 0.0F;
    // The tolerance is absolute and small beside the peak of 1536.
    ASSERT_NEAR(x[k].re, want, 0.02F) << "band " << k;
    ASSERT_NEAR(x[k].im, 0.0F, 0.02F) << "band " << k;
  }
}

}  // namespace
}  // namespace quillon::voice
