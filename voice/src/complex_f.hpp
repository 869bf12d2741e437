#pragma once

// Single-precision complex arithmetic for the spectral hot paths. std::complex<float>'s
// multiply and divide carry C99 Annex G inf/NaN recovery branches that cost about three times
// the plain formula; every operand here is finite by construction, so the plain formula is used.

namespace quillon::voice {

struct Cf {
  float re = 0.0F;
  float im = 0.0F;
};

[[nodiscard]] inline Cf operator+(Cf a, Cf b) { return {a.re + b.re, a.im + b.im}; }
[[nodiscard]] inline Cf operator-(Cf a, Cf b) { return {a.re - b.re, a.im - b.im}; }
[[nodiscard]] inline Cf operator*(Cf a, Cf b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
[[nodiscard]] inline Cf operator*(Cf a, float s) { return {a.re * s, a.im * s}; }
[[nodiscard]] inline Cf conj(Cf a) { return {a.re, -a.im}; }
// a × conj(b), the phase difference of a over b, without forming conj(b).
[[nodiscard]] inline Cf mul_conj(Cf a, Cf b) {
  return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im};
}
[[nodiscard]] inline float norm(Cf a) { return a.re * a.re + a.im * a.im; }

}  // namespace quillon::voice
