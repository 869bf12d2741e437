// The twelve stages of EffectsChain, in processing order, and the one-pole time-constant rule.
//
// Each stage is a plain record: its switch, its parameters as the chain's setters stored them,
// its running state, and `process` over one block in place. A stage knows nothing of clamping;
// EffectsChain does that. All processing is allocation-free and lock-free; a stage is used by one
// thread at a time (the owner of the chain). Samples are mono 32-bit floats, full scale 1.0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillon::effects {

// 2 pi as the 32-bit float every stage uses.
inline constexpr float kTwoPi = 6.2831855f;

// exp(-1 / (ms * rate / 1000)): the per-sample coefficient of a one-pole smoother whose time
// constant is `ms` milliseconds at `rate` samples per second.
float time_coefficient(float ms, float rate);

// 10^(db / 20).
float db_to_amplitude(float db);

struct DcBlocker {
  bool enabled = true;
  float rate = 0.0f;
  float c = 1.0f;
  float w = 0.0f;

  void process(std::span<float> samples);
  void reset() { w = 0.0f; }
};

// Second-order high-pass at a fixed 80 Hz, Q 0.707.
struct HighPassFilter {
  bool enabled = true;
  float rate = 0.0f;
  float cutoff = 80.0f;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

  void process(std::span<float> samples);
  void reset() { x1 = x2 = y1 = y2 = 0.0f; }
};

// One peaking band. a*/b* are the raw (unnormalized) coefficients; n* are the same divided by
// a0, derived whenever the raw ones change so the sample loop needs no division. The loop sums
// in double and stores float: at 0 dB (b equal to a) the band then gives back its input (to the
// last bit for ordinary signals) instead of feeding float rounding back through the low bands'
// poles, which sit close to the unit circle and left a residue near -60 dB.
struct EqBand {
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
  double nb0 = 1.0, nb1 = 0.0, nb2 = 0.0, na1 = 0.0, na2 = 0.0;

  void set_pass_through();
  void set_coefficients(float a0_, float a1_, float a2_, float b0_, float b1_, float b2_);
  void reset() { x1 = x2 = y1 = y2 = 0.0f; }
};

inline constexpr std::size_t kEqBandCount = 10;
inline constexpr std::array<float, kEqBandCount> kEqCentres = {
    31.25f, 62.5f, 125.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};

// Ten peaking bands in series. A band whose centre is at or above half the sample rate cannot be
// realised by the peaking design (its poles leave the unit circle), so it stays pass-through;
// its gain is still stored and reported.
struct Equalizer {
  bool enabled = true;
  float rate = 0.0f;
  std::array<float, kEqBandCount> gains{};
  std::array<EqBand, kEqBandCount> bands{};

  // Stores `gain_db` (already clamped) and recomputes the band's coefficients; state stays.
  void set_gain(std::size_t band, float gain_db);
  void process(std::span<float> samples);
  void reset();
};

// Never switched on by any operation; kept so the chain's record and reset are complete.
struct DeEsser {
  bool enabled = false;
  float rate = 0.0f;
  float frequency = 6000.0f;
  float amount = 0.5f;
  float x1 = 0.0f, x2 = 0.0f;

  void reset() { x1 = x2 = 0.0f; }
};

struct NoiseGate {
  bool enabled = false;
  float rate = 0.0f;
  float threshold_db = -40.0f;
  float attack_ms = 1.0f;
  float release_ms = 50.0f;
  float attack_coef = 0.0f;
  float release_coef = 0.0f;
  float gain = 0.0f;  // starts closed

  void process(std::span<float> samples);
  void reset() { gain = 0.0f; }
};

struct Denoiser {
  bool enabled = false;
  float rate = 0.0f;
  float threshold_db = -50.0f;
  float noise_floor = 0.001f;

  void process(std::span<float> samples);
  void reset() { noise_floor = 0.001f; }
};

struct Compressor {
  bool enabled = false;
  float rate = 0.0f;
  float threshold_db = -20.0f;
  float ratio = 2.0f;
  float attack_ms = 10.0f;
  float release_ms = 80.0f;
  float attack_coef = 0.0f;
  float release_coef = 0.0f;
  float gain = 0.0f;  // starts closed: the signal fades in over the release time

  void process(std::span<float> samples);
  void reset() { gain = 0.0f; }
};

struct HarmonicExciter {
  bool enabled = false;
  float rate = 0.0f;
  float amount = 0.3f;

  void process(std::span<float> samples) const;
};

// First-order treble lift of 6 x amount dB above `frequency`, unity at 0 Hz.
struct SpectralEnhancer {
  bool enabled = true;
  float rate = 0.0f;
  float amount = 0.12f;
  float frequency = 10000.0f;
  float x1 = 0.0f;

  void process(std::span<float> samples);
  void reset() { x1 = 0.0f; }
};

// Follows the mean square of the last 400 ms towards `target_lufs`. The running sum is kept in
// double: a float sum accumulates rounding drift without bound over a long session.
struct LoudnessNormalizer {
  bool enabled = false;
  float rate = 0.0f;
  float target_lufs = -16.0f;
  std::vector<float> window;  // allocated once at construction; its length never changes
  std::size_t position = 0;
  bool filled = false;
  double sum = 0.0;
  float gain = 1.0f;

  void process(std::span<float> samples);
  void reset();
};

struct Limiter {
  bool enabled = true;
  float rate = 0.0f;
  float threshold_db = -1.0f;
  float release_ms = 10.0f;
  float release_coef = 0.0f;
  float envelope = 0.0f;

  void process(std::span<float> samples);
  void reset() { envelope = 0.0f; }
};

struct BreathController {
  bool enabled = false;
  float rate = 0.0f;
  float amount = 0.5f;
  float threshold = 0.15f;  // linear amplitude of the low band
  float lp = 0.0f;
  std::uint32_t counter = 0;
  bool active = false;

  void process(std::span<float> samples);
  void reset() {
    lp = 0.0f;
    counter = 0;
    active = false;
  }
};

}  // namespace quillon::effects
