/*
 * Sample loops and coefficient maths for the effect stages. Each process call overwrites its span
 * in place and, apart from the exciter, carries filter memory or gain over to the next block, so
 * blocks must arrive in stream order. Some stages derive their coefficients from parameters at the
 * top of each block; the equalizer derives them when a gain is set, and the time-based smoothers
 * read coefficients stored beforehand. Where a stage divides by its rate, that rate must be set
 * first, since it defaults to zero.
 */
#include "equalizer/stages.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace quillon::effects {

// For 10 ms at 48000 the product is 480 samples and the result about 0.9979: after 480 steps 1/e
// of the distance is left. A zero time gives 0, so the smoother jumps at once.
float time_coefficient(float ms, float rate) { return std::exp(-1.0f / (ms * rate / 1000.0f)); }

float db_to_amplitude(float db) { return std::pow(10.0f, db / 20.0f); }

void DcBlocker::process(std::span<float> samples) {
  for (float& x : samples) {
    // w follows the slow average of the input, and subtracting it removes the offset. With the
    // default c of 1, w stays put.
    w = c * w + (1.0f - c) * x;
    x = x - w;
  }
}

void HighPassFilter::process(std::span<float> samples) {
  const float w0 = kTwoPi * cutoff / rate;
  const float cosw = std::cos(w0);
  const float alpha = std::sin(w0) / 1.414f;
  const float a0 = 1.0f + alpha;
  const float b0 = (1.0f + cosw) / 2.0f / a0;
  const float b1 = -(1.0f + cosw) / a0;
  const float b2 = b0;
  const float a1 = -2.0f * cosw / a0;
  const float a2 = (1.0f - alpha) / a0;
  for (float& x : samples) {
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older value must move down before the newer one is overwritten, or both memories would
    // hold the same sample.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    x = y;
  }
}

void EqBand::set_pass_through() { set_coefficients(1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f); }

void EqBand::set_coefficients(float a0_, float a1_, float a2_, float b0_, float b1_, float b2_) {
  a0 = a0_;
  a1 = a1_;
  a2 = a2_;
  b0 = b0_;
  b1 = b1_;
  b2 = b2_;
  // Must not be zero. Both users in this file pass an a0 of at least 1.
  const double norm = a0;
  nb0 = b0 / norm;
  nb1 = b1 / norm;
  nb2 = b2 / norm;
  na1 = a1 / norm;
  na2 = a2 / norm;
}

// The band index is not checked and must be below kEqBandCount. The rate must be set first,
// because it decides between pass-through and the peaking design.
void Equalizer::set_gain(std::size_t band, float gain_db) {
  gains[band] = gain_db;
  const float centre = kEqCentres[band];
  EqBand& b = bands[band];
  // At a rate of 16000 the limit is 8000, so the bands at 8000 and 16000 Hz both pass through.
  if (centre >= rate / 2.0f) {
    // At or above Nyquist sin(w0) <= 0 and the peaking poles sit on or outside the unit circle:
    // rounding noise would grow without bound even at 0 dB. The band passes audio unchanged.
    b.set_pass_through();
    return;
  }
  const float w0 = kTwoPi * centre / rate;
  // Half the decibels, because the gain at the centre is (alpha * a) / (alpha / a), which is a
  // squared. For +6 dB, a is about 1.413 and the centre gain about 1.995.
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float alpha = std::sin(w0) / 2.828f;
  const float cosw = std::cos(w0);
  b.set_coefficients(1.0f + alpha / a, -2.0f * cosw, 1.0f - alpha / a, 1.0f + alpha * a, -2.0f * cosw,
                     1.0f - alpha * a);
}

void Equalizer::process(std::span<float> samples) {
  for (float& sample : samples) {
    float x = sample;
    for (EqBand& b : bands) {
      // The memory terms do not wait for this sample's input, so they go first.
      const double memory = b.nb1 * b.x1 + b.nb2 * b.x2 - b.na1 * b.y1 - b.na2 * b.y2;
      const auto y = static_cast<float>(b.nb0 * x + memory);
      b.x2 = b.x1;
      b.x1 = x;
      b.y2 = b.y1;
      b.y1 = y;
      x = y;
    }
    sample = x;
  }
}

void Equalizer::reset() {
  for (EqBand& b : bands) b.reset();
}

void NoiseGate::process(std::span<float> samples) {
  const float t = db_to_amplitude(threshold_db);
  for (float& x : samples) {
    const float target = std::fabs(x) > t ? 1.0f : 0.0f;
    // A rising gain means the gate is opening, so it takes the attack time; closing takes the
    // release time.
    const float coef = gain < target ? attack_coef : release_coef;
    gain = target + coef * (gain - target);
    x = x * gain;
  }
}

void Denoiser::process(std::span<float> samples) {
  const float t = db_to_amplitude(threshold_db);
  for (float& x : samples) {
    const float a = std::fabs(x);
    // Only quiet input moves the floor: speech louder than three floors leaves it alone.
    if (3.0f * noise_floor > a) noise_floor = 0.999f * noise_floor + 0.001f * a;
    const float open = std::max(t, 2.0f * noise_floor);
    const float low = 1.5f * noise_floor;
    float target = 0.0f;
    if (a > open) {
      target = 1.0f;
    } else if (a > low) {
      // A linear ramp between the two levels. With a floor of 0.001 and a threshold of -50 dB, low
      // is 0.0015 and open about 0.00316, so an input of 0.002 is scaled by about 0.3.
      target = (a - low) / (open - low);
    }
    x = x * target;
  }
}

void Compressor::process(std::span<float> samples) {
  const float t = db_to_amplitude(threshold_db);
  for (float& x : samples) {
    float target = 1.0f;
    if (x != 0.0f) {
      const float a = std::fabs(x);
      // The part above the threshold is divided by the ratio. With t 0.1, ratio 2 and a 0.5, the
      // wanted output is 0.3, hence a gain of 0.6.
      if (a > t) target = (t + (a - t) / ratio) / a;
    }
    const float coef = target < gain ? attack_coef : release_coef;
    gain = target + coef * (gain - target);
    x = x * gain;
  }
}

void HarmonicExciter::process(std::span<float> samples) const {
  for (float& x : samples) x = x + amount * x * x * x;
}

void SpectralEnhancer::process(std::span<float> samples) {
  const float lift = std::pow(10.0f, 6.0f * amount / 20.0f);
  const float w0 = kTwoPi * frequency / rate;
  const float k = 0.5f * 1.3535534f * w0;
  const float norm = 1.0f + k / lift;
  const float g0 = (1.0f + k * lift) / norm;
  // Chosen so that g0 + g1 = 1, which leaves a constant input unchanged. With amount 0, lift is 1,
  // g0 is 1 and g1 is 0.
  const float g1 = ((1.0f - k * lift) - (1.0f - k / lift)) / norm;
  for (float& x : samples) {
    const float in = x;
    x = g0 * in + g1 * x1;
    x1 = in;
  }
}

void LoudnessNormalizer::process(std::span<float> samples) {
  const std::size_t length = window.size();
  for (float& x : samples) {
    const float old = window[position];
    window[position] = x;
    sum -= static_cast<double>(old) * old;
    sum += static_cast<double>(x) * x;
    if (++position == length) {
      position = 0;
      filled = true;
    }
    // Never zero: position is at least 1 here unless it has just wrapped, and then filled is set.
    // The window itself must not be empty.
    const std::size_t count = filled ? length : position;
    const double mean_square = sum / static_cast<double>(count);
    float level = target_lufs;
    if (mean_square > 0.0) {
      // A rounding residue of the double sum can be far below the float range; its power of ten
      // below would then overflow and leave the gain infinite for good. Measure it no lower than
      // the smallest normal float, the least a float signal can carry.
      level = static_cast<float>(10.0 * std::log10(std::max(mean_square, double{FLT_MIN}))) - 0.691f;
    }
    gain = 0.9f * gain + 0.1f * std::pow(10.0f, (target_lufs - level) / 20.0f);
    x = x * std::min(10.0f, std::max(0.1f, gain));
  }
}

void LoudnessNormalizer::reset() {
  // The samples must be cleared together with the sum, because process subtracts each old sample
  // as it replaces it.
  std::fill(window.begin(), window.end(), 0.0f);
  position = 0;
  filled = false;
  sum = 0.0;
  gain = 1.0f;
}

void Limiter::process(std::span<float> samples) {
  const float t = db_to_amplitude(threshold_db);
  for (float& x : samples) {
    const float a = std::fabs(x);
    // A louder sample lifts the envelope at once and the release decays towards the input from
    // above, so the envelope does not fall below a and the scaled output stays within t.
    envelope = a > envelope ? a : a + release_coef * (envelope - a);
    if (envelope > t) x = x * t / envelope;
  }
}

void BreathController::process(std::span<float> samples) {
  const float k = 200.0f / rate;
  for (float& x : samples) {
    lp = lp + k * (x - lp);
    const float low = std::fabs(lp);
    if (low > threshold) {
      ++counter;
      if (counter > 3) active = true;
    } else {
      // Tested before the decrement: from a count of 4, the fourth quiet sample finds 1 and
      // switches off. The zero check below keeps the unsigned counter from wrapping.
      if (counter < 2) active = false;
      if (counter != 0) --counter;
    }
    if (active) x = 0.3f * lp + (1.0f - amount * std::min(low / threshold, 1.0f)) * (x - lp);
  }
}

}  // namespace quillon::effects
