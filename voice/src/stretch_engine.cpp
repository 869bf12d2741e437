#include "voice/src/stretch_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace quillon::voice {
namespace {

constexpr float kEnergyFloor = 1e-15F;
constexpr float kEnvelopeFloor = 1e-30F;
constexpr float kSilenceEnergy = 1e-15F;
constexpr std::size_t kPhaseSteps = 8;

// ⌊x⌋ for x in (−1, B): truncation, with (−1, 0) mapped to −1. Without SSE4.1 std::floor is
// a library call, and it sits in the innermost loops.
inline std::ptrdiff_t floor_index(float x) {
  return x >= 0.0F ? static_cast<std::ptrdiff_t>(x) : -1;
}

// Linear interpolation of a per-band array at fractional band x; bands outside [0, B) read as 0.
// The range test also turns a NaN position into 0 instead of an out-of-range index.
inline float read_at(const float* v, std::size_t bands, float x) {
  if (!(x > -1.0F && x < static_cast<float>(bands))) {
    return 0.0F;
  }
  const std::ptrdiff_t i = floor_index(x);
  const float frac = x - static_cast<float>(i);
  const float a = i >= 0 ? v[i] : 0.0F;
  const float b = static_cast<std::size_t>(i + 1) < bands ? v[i + 1] : 0.0F;
  return a + (b - a) * frac;
}

inline Cf read_at(const Cf* v, std::size_t bands, float x) {
  if (!(x > -1.0F && x < static_cast<float>(bands))) {
    return {};
  }
  const std::ptrdiff_t i = floor_index(x);
  const float frac = x - static_cast<float>(i);
  const Cf a = i >= 0 ? v[i] : Cf{};
  const Cf b = static_cast<std::size_t>(i + 1) < bands ? v[i + 1] : Cf{};
  return a + (b - a) * frac;
}

// One one-pole pass from the top band down and one back up; returns the filter state.
inline float smooth_down_and_up(float* v, std::size_t n, float slew, float e) {
  for (std::size_t b = n; b-- > 0;) {
    e += (v[b] - e) * slew;
    v[b] = e;
  }
  for (std::size_t b = 0; b < n; ++b) {
    e += (v[b] - e) * slew;
    v[b] = e;
  }
  return e;
}

std::uint32_t seed_from_random_device() {
  try {
    std::random_device device;
    return device();
  } catch (...) {
    // No entropy source available: the dither only needs to vary between runs.
    return static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

}  // namespace

StretchEngine::StretchEngine() : random_(seed_from_random_device()) {}

StretchEngine::StretchEngine(std::uint32_t seed) : random_(seed) {}

void StretchEngine::configure(std::size_t channels, std::size_t block, std::size_t interval) {
  // A hop of 0 would start a block at every frame without ever reading one (a rate below
  // 34 Hz gives one); the smallest working plan is a hop of 1 in a block of 2.
  interval = std::max<std::size_t>(interval, 1);
  block = std::max(block, 2 * interval);
  channels_ = channels;
  stft_.configure(channels, block, interval + 1);
  stft_.set_hop(interval);
  stft_.clear(0.1F);
  bands_ = stft_.bands();
  const std::size_t all = channels * bands_;
  current_.assign(all, Cf{});
  previous_.assign(all, Cf{});
  output_.assign(all, Cf{});
  band_energy_.assign(all, 0.0F);
  predicted_energy_.assign(all, 0.0F);
  predicted_spectrum_.assign(all, Cf{});
  map_source_.assign(bands_, 0.0F);
  map_slope_.assign(bands_, 0.0F);
  energy_.assign(bands_, 0.0F);
  smoothed_energy_.assign(bands_, 0.0F);
  peaks_.clear();
  peaks_.reserve(bands_ / 2);
  envelope_.assign(bands_ + 2, 0.0F);
  input_scratch_.assign(block + interval, 0.0F);
  relation_near_.assign(bands_, Cf{});
  relation_far_.assign(bands_, Cf{});
  hop_rotation_.resize(bands_);
  const double n = static_cast<double>(stft_.size());
  for (std::size_t b = 0; b < bands_; ++b) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(interval) *
                         (static_cast<double>(b) + 0.5) / n;
    hop_rotation_[b] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
  }
  schedule_ = Schedule{};
  previous_input_offset_ = -1;
  silent_samples_ = 0;
  fundamental_weighted_ = 0.0F;
  fundamental_weight_ = 0.0F;
}

void StretchEngine::set_pitch_factor(float factor, float tonality) {
  pitch_factor_ = factor;
  tonality_frequency_ = tonality > 0.0F ? tonality / std::sqrt(factor) : 1.0F;
}

void StretchEngine::set_formant_factor(float factor, bool follow_pitch) {
  formant_factor_ = factor;
  formant_reciprocal_ = 1.0F / factor;
  follow_pitch_ = follow_pitch;
}

float StretchEngine::map_frequency(float f) const {
  if (f <= tonality_frequency_) {
    return f * pitch_factor_;
  }
  return f + (pitch_factor_ - 1.0F) * tonality_frequency_;
}

void StretchEngine::zero_band_states() {
  std::fill(current_.begin(), current_.end(), Cf{});
  std::fill(previous_.begin(), previous_.end(), Cf{});
  std::fill(output_.begin(), output_.end(), Cf{});
  std::fill(band_energy_.begin(), band_energy_.end(), 0.0F);
}

void StretchEngine::reset() {
  stft_.clear(0.1F);
  previous_input_offset_ = -1;
  zero_band_states();
  schedule_ = Schedule{};
  silent_samples_ = 0;
  fundamental_weighted_ = 0.0F;
  fundamental_weight_ = 0.0F;
}

void StretchEngine::append_input(std::size_t to) {
  if (to <= inputs_copied_) {
    inputs_copied_ = std::max(inputs_copied_, to);
    return;
  }
  const std::size_t n = std::min(to - inputs_copied_, input_scratch_.size());
  const std::size_t first = to - n;
  for (std::size_t c = 0; c < channels_; ++c) {
    for (std::size_t i = 0; i < n; ++i) {
      input_scratch_[i] = call_input_[(first + i) * channels_ + c];
    }
    stft_.write_input(c, input_scratch_.data(), n);
  }
  stft_.advance_input(n);
  inputs_copied_ = to;
}

void StretchEngine::process(const float* input, std::size_t input_frames, float* output,
                            std::size_t output_frames) {
  call_input_ = input;
  inputs_copied_ = 0;

  float energy = 0.0F;
  for (std::size_t i = 0; i < input_frames * channels_; ++i) {
    energy += input[i] * input[i];
  }
  // A NaN energy compares false and so counts as sound.
  const bool silent = energy < kSilenceEnergy;

  if (silent && silent_samples_ >= 2 * stft_.block()) {
    if (silence_armed_) {
      silence_armed_ = false;
      schedule_ = Schedule{};
      zero_band_states();
    }
    for (std::size_t f = 0; f < output_frames; ++f) {
      for (std::size_t c = 0; c < channels_; ++c) {
        output[f * channels_ + c] =
            input_frames > 0 ? input[(f % input_frames) * channels_ + c] : 0.0F;
      }
    }
    append_input(input_frames);
    return;
  }
  if (silent) {
    silent_samples_ += input_frames;
  } else {
    silent_samples_ = 0;
    silence_armed_ = true;
  }

  const std::size_t interval = stft_.interval();
  std::size_t f = 0;
  while (f < output_frames) {
    if (schedule_.samples_since_block >= interval) {
      start_block(f, input_frames, output_frames);
    }
    const std::size_t n = std::min<std::size_t>(output_frames - f,
                                                interval - schedule_.samples_since_block);
    for (std::size_t c = 0; c < channels_; ++c) {
      stft_.read_output(c, 0, n, output + f * channels_ + c, channels_);
    }
    stft_.advance_output(n);
    schedule_.samples_since_block += n;
    f += n;
  }
  append_input(input_frames);
  previous_input_offset_ -= static_cast<std::int64_t>(input_frames);
}

void StretchEngine::start_block(std::size_t frame, std::size_t input_frames,
                                std::size_t output_frames) {
  const std::size_t interval = stft_.interval();
  Schedule& s = schedule_;
  s.samples_since_block = 0;
  const float position =
      static_cast<float>(frame) * static_cast<float>(input_frames) / static_cast<float>(output_frames);
  const auto input_offset = static_cast<std::int64_t>(std::round(position));
  const std::int64_t input_step = input_offset - previous_input_offset_;
  previous_input_offset_ = input_offset;
  append_input(static_cast<std::size_t>(input_offset));

  s.fresh_spectrum = input_step > 0;
  s.shifted = pitch_factor_ != 1.0F;
  if (s.fresh_spectrum) {
    s.redo_previous = std::abs(input_step - static_cast<std::int64_t>(interval)) > 1;
  }
  s.shape_formants = formant_factor_ != 1.0F || (follow_pitch_ && s.shifted);
  s.time_ratio = static_cast<float>(interval) /
                 static_cast<float>(std::max<std::int64_t>(1, input_step));

  const std::size_t bands = bands_;
  if (s.fresh_spectrum && s.redo_previous) {
    for (std::size_t c = 0; c < channels_; ++c) {
      stft_.analyse(c, interval);
      std::copy_n(stft_.spectrum(c), bands, previous_.begin() + static_cast<std::ptrdiff_t>(c * bands));
    }
  }
  if (s.fresh_spectrum) {
    for (std::size_t c = 0; c < channels_; ++c) {
      stft_.analyse(c, 0);
      std::copy_n(stft_.spectrum(c), bands, current_.begin() + static_cast<std::ptrdiff_t>(c * bands));
    }
    for (std::size_t c = 0; c < channels_; ++c) {
      advance_phases(c);
    }
  }
  if (s.shifted) {
    smooth_energy();
    locate_peaks();
  }
  build_output_map();
  if (s.shape_formants) {
    shape_formants();
  }
  for (std::size_t c = 0; c < channels_; ++c) {
    predict(c);
  }
  align_phases();
  if (s.fresh_spectrum) {
    std::copy(current_.begin(), current_.end(), previous_.begin());
  }
  for (std::size_t c = 0; c < channels_; ++c) {
    std::copy_n(output_.begin() + static_cast<std::ptrdiff_t>(c * bands), bands, stft_.spectrum(c));
    stft_.synthesise(c);
  }
}

// Turns last block's output and analysed spectrum by the phase a steady sinusoid at each
// band's centre gains in one hop, so the prediction below only has to add the deviation.
void StretchEngine::advance_phases(std::size_t channel) {
  Cf* out = output_.data() + channel * bands_;
  Cf* prev = previous_.data() + channel * bands_;
  const Cf* rot = hop_rotation_.data();
  for (std::size_t b = 0; b < bands_; ++b) {
    out[b] = out[b] * rot[b];
    prev[b] = prev[b] * rot[b];
  }
}

void StretchEngine::smooth_energy() {
  const std::size_t bands = bands_;
  std::fill(energy_.begin(), energy_.end(), 0.0F);
  for (std::size_t c = 0; c < channels_; ++c) {
    const Cf* cur = current_.data() + c * bands;
    float* be = band_energy_.data() + c * bands;
    for (std::size_t b = 0; b < bands; ++b) {
      be[b] = norm(cur[b]);
      energy_[b] += be[b];
    }
  }
  std::copy(energy_.begin(), energy_.end(), smoothed_energy_.begin());
  smoothing_carry_ = 0.0F;
  const float smoothing_bins = static_cast<float>(stft_.size()) / static_cast<float>(stft_.interval());
  const float slew = 1.0F / (smoothing_bins * 0.5F + 1.0F);
  for (int pass = 0; pass < 2; ++pass) {
    smoothing_carry_ = smooth_down_and_up(smoothed_energy_.data(), bands, slew, smoothing_carry_);
  }
}

// Every maximal run of bands standing above the smoothed energy is one peak, placed at its
// energy-weighted centre; the pitch map says where that centre lands.
void StretchEngine::locate_peaks() {
  peaks_.clear();
  const auto n = static_cast<float>(stft_.size());
  std::size_t b = 0;
  while (b < bands_) {
    if (!(energy_[b] > smoothed_energy_[b])) {
      ++b;
      continue;
    }
    float weighted = 0.0F;
    float total = 0.0F;
    for (; b < bands_ && energy_[b] > smoothed_energy_[b]; ++b) {
      weighted += static_cast<float>(b) * energy_[b];
      total += energy_[b];
    }
    const float source = weighted / total;
    const float target = n * map_frequency((source + 0.5F) / n) - 0.5F;
    peaks_.push_back({source, target});
  }
}

// For each output band, the fractional input band its content comes from: each peak moves
// rigidly to its target, and between two peaks the offset changes along a smoothstep so the
// map stays continuous with a continuous slope.
void StretchEngine::build_output_map() {
  const std::size_t bands = bands_;
  if (!schedule_.shifted) {
    for (std::size_t c = 0; c < channels_; ++c) {
      const Cf* cur = current_.data() + c * bands;
      float* be = band_energy_.data() + c * bands;
      for (std::size_t b = 0; b < bands; ++b) {
        be[b] = norm(cur[b]);
      }
    }
  }
  if (!schedule_.shifted || peaks_.empty()) {
    for (std::size_t b = 0; b < bands; ++b) {
      map_source_[b] = static_cast<float>(b);
      map_slope_[b] = 1.0F;
    }
    return;
  }
  const auto fb = static_cast<float>(bands);
  auto index = [](float x) { return static_cast<std::ptrdiff_t>(x); };
  const Peak& first = peaks_.front();
  const std::ptrdiff_t first_end = index(std::min(fb, std::ceil(first.target_bin)));
  for (std::ptrdiff_t b = 0; b < first_end; ++b) {
    map_source_[b] = static_cast<float>(b) + first.source_bin - first.target_bin;
    map_slope_[b] = 1.0F;
  }
  for (std::size_t k = 0; k + 1 < peaks_.size(); ++k) {
    const Peak& p = peaks_[k];
    const Peak& q = peaks_[k + 1];
    const float d = q.target_bin - p.target_bin;
    const float p_offset = p.source_bin - p.target_bin;
    const float s = (q.source_bin - q.target_bin) - p_offset;
    const std::ptrdiff_t begin = index(std::max(0.0F, std::ceil(p.target_bin)));
    const std::ptrdiff_t end = index(std::min(fb, std::ceil(q.target_bin)));
    for (std::ptrdiff_t b = begin; b < end; ++b) {
      const float r = (static_cast<float>(b) - p.target_bin) / d;
      map_source_[b] = static_cast<float>(b) + p_offset + r * r * (3.0F - 2.0F * r) * s;
      map_slope_[b] = 1.0F + 6.0F * r * (1.0F - r) * s / d;
    }
  }
  const Peak& last = peaks_.back();
  const std::ptrdiff_t last_begin = index(std::max(0.0F, std::trunc(last.target_bin)));
  for (auto b = static_cast<std::size_t>(std::min<std::ptrdiff_t>(last_begin, index(fb)));
       b < bands; ++b) {
    map_source_[b] = static_cast<float>(b) + last.source_bin - last.target_bin;
    map_slope_[b] = 1.0F;
  }
}

// Estimates the fundamental (in bands) from the three strongest local maxima of the energy
// envelope: the strongest, reduced modulo its distance to a strong neighbour peak when that
// distance looks like a harmonic spacing; then averaged over blocks.
float StretchEngine::guess_fundamental_bin() {
  const float* env = envelope_.data();
  std::size_t p0 = 0;
  std::size_t p1 = 0;
  std::size_t p2 = 0;
  for (std::size_t b = 1; b + 1 < bands_; ++b) {
    const float e = env[b];
    if (!(env[b - 1] <= e && env[b + 1] < e) || !(e > env[p0])) {
      continue;
    }
    if (e > env[p1]) {
      if (e > env[p2]) {
        p0 = p1;
        p1 = p2;
        p2 = b;
      } else {
        p0 = p1;
        p1 = b;
      }
    } else {
      p0 = b;
    }
  }
  auto est = static_cast<std::int64_t>(p2);
  // A distance between two strong peaks that looks like a harmonic spacing reduces the
  // estimate, one Euclid step towards their common divisor. When the spacing divides the
  // estimate up to the rounding of peaks to whole bands (about a band per multiple), the
  // spacing is the answer: the bare remainder would be a band or two, or 0, for any two
  // neighbouring harmonics, and the envelope would then keep the harmonic comb.
  auto reduce = [&est](std::size_t other) {
    const std::int64_t d = std::abs(est - static_cast<std::int64_t>(other));
    if (d > est / 8 && d < 7 * est / 8) {
      const std::int64_t multiples = est / d;
      const std::int64_t r = est % d;
      est = (r <= multiples + 1 || d - r <= multiples + 1) ? d : r;
    }
  };
  if (static_cast<double>(env[p1]) > 0.1 * static_cast<double>(env[p2])) {
    reduce(p1);
    if (static_cast<double>(env[p0]) > 0.01 * static_cast<double>(env[p2])) {
      reduce(p0);
    }
  }
  const double top = env[p2];
  fundamental_weighted_ = static_cast<float>(
      fundamental_weighted_ +
      (static_cast<double>(est) * top - static_cast<double>(fundamental_weighted_)) * 0.25);
  fundamental_weight_ = static_cast<float>(
      fundamental_weight_ + (top - static_cast<double>(fundamental_weight_)) * 0.25);
  return fundamental_weighted_ / (fundamental_weight_ + kEnvelopeFloor);
}

// Moves the spectral envelope: a magnitude envelope smoothed over about one harmonic spacing
// is read at the formant-scaled position of each band and the band energies are re-weighted
// by the squared ratio of the moved to the original envelope.
void StretchEngine::shape_formants() {
  const std::size_t bands = bands_;
  float* env = envelope_.data();
  std::fill(envelope_.begin(), envelope_.end(), 0.0F);
  for (std::size_t c = 0; c < channels_; ++c) {
    const float* be = band_energy_.data() + c * bands;
    for (std::size_t b = 0; b < bands; ++b) {
      env[b] += be[b];
    }
  }
  fundamental_bin_ = guess_fundamental_bin();
  for (std::size_t b = 0; b < bands; ++b) {
    env[b] = std::sqrt(env[b]);
  }

  const auto slew = static_cast<float>(1.0 / (static_cast<double>(fundamental_bin_) * 0.5 + 1.0));
  float e = 0.0F;
  for (int pass = 0; pass < 2; ++pass) {
    e = smooth_down_and_up(env, bands, slew, e);
  }

  const auto n = static_cast<float>(stft_.size());
  const auto fb = static_cast<float>(bands);
  for (std::size_t b = 0; b < bands; ++b) {
    float f = (static_cast<float>(b) + 0.5F) / n;
    if (follow_pitch_) {
      f = map_frequency(f);
    }
    float g = f * formant_reciprocal_;
    if (g > tonality_frequency_) {
      g = f + (1.0F - formant_factor_) * tonality_frequency_;
    }
    const float x = n * g - 0.5F;
    // The envelope's two extra zero entries make a read at B give 0.
    const float v = x < 0.0F ? 0.0F : read_at(env, bands + 2, std::min(x, fb));
    const float ratio = v / (env[b] + kEnvelopeFloor);
    const float gain = ratio * ratio;
    for (std::size_t c = 0; c < channels_; ++c) {
      band_energy_[c * bands + b] *= gain;
    }
  }
}

// Samples energy and spectrum at each band's source position and carries last block's output
// phase on by the phase change measured there between the previous and the current analysis.
void StretchEngine::predict(std::size_t channel) {
  const std::size_t bands = bands_;
  const std::size_t base = channel * bands;
  const float* be = band_energy_.data() + base;
  const Cf* cur = current_.data() + base;
  const Cf* prev = previous_.data() + base;
  float* pe = predicted_energy_.data() + base;
  Cf* ps = predicted_spectrum_.data() + base;
  Cf* out = output_.data() + base;
  const auto fb = static_cast<float>(bands);
  for (std::size_t b = 0; b < bands; ++b) {
    // The three interpolated reads at the source position share one index computation; the
    // arithmetic is that of read_at().
    const float x = map_source_[b];
    float energy = 0.0F;
    Cf spectrum{};
    Cf p{};
    if (x > -1.0F && x < fb) {
      const std::ptrdiff_t i = floor_index(x);
      const float frac = x - static_cast<float>(i);
      const bool has_low = i >= 0;
      const bool has_high = static_cast<std::size_t>(i + 1) < bands;
      const float e0 = has_low ? be[i] : 0.0F;
      const float e1 = has_high ? be[i + 1] : 0.0F;
      const Cf c0 = has_low ? cur[i] : Cf{};
      const Cf c1 = has_high ? cur[i + 1] : Cf{};
      const Cf p0 = has_low ? prev[i] : Cf{};
      const Cf p1 = has_high ? prev[i + 1] : Cf{};
      energy = e0 + (e1 - e0) * frac;
      spectrum = c0 + (c1 - c0) * frac;
      p = p0 + (p1 - p0) * frac;
    }
    const float old = pe[b];
    pe[b] = energy * std::max(0.0F, map_slope_[b]);
    ps[b] = spectrum;
    out[b] = out[b] * mul_conj(spectrum, p) * (1.0F / (std::max(old, pe[b]) + kEnergyFloor));
  }
}

float StretchEngine::dither_draw(float tr) {
  const std::uint32_t g = static_cast<std::uint32_t>(random_());
  return static_cast<float>(g >> 8) * 0x1p-24F * (2.0F * tr - 4.0F) + (4.0F - tr);
}

// Gives every band the predicted energy and a phase that agrees with its neighbours: the
// lower neighbours (b − 1, b − L) already hold this block's final output, the upper ones
// (b + 1, b + L) their prediction; each contributes its output turned by the phase relation
// measured between the two positions in the current analysis. The channel with the most
// energy leads; the others keep their phase relation to it.
void StretchEngine::align_phases() {
  const std::size_t bands = bands_;
  const std::size_t channels = channels_;
  const float smoothing_bins = static_cast<float>(stft_.size()) / static_cast<float>(stft_.interval());
  const auto l = static_cast<std::size_t>(std::lround(smoothing_bins));
  const auto fl = static_cast<float>(l);
  const float tr = std::max(0.5F, schedule_.time_ratio);
  const bool dithered = tr > 2.0F;
  if (channels == 1 && !dithered) {
    align_phases_mono(l, tr);
    return;
  }

  for (std::size_t step = 0; step < kPhaseSteps; ++step) {
    const std::size_t begin = bands * step / kPhaseSteps;
    const std::size_t end = bands * (step + 1) / kPhaseSteps;
    for (std::size_t b = begin; b < end; ++b) {
      std::size_t m = 0;
      for (std::size_t c = 1; c < channels; ++c) {
        if (predicted_energy_[c * bands + b] > predicted_energy_[m * bands + b]) {
          m = c;
        }
      }
      const std::size_t base = m * bands;
      const Cf* cur = current_.data() + base;
      const Cf* ps = predicted_spectrum_.data() + base;
      Cf* out = output_.data() + base;
      const Cf lead = ps[b];
      const float lead_energy = predicted_energy_[base + b];
      const float x = map_source_[b];
      Cf phase{};
      if (b > 0) {
        const float d = dithered ? dither_draw(tr) : tr;
        phase = phase + out[b - 1] * mul_conj(lead, read_at(cur, bands, x - d));
        if (b >= l) {
          phase = phase + out[b - l] * mul_conj(lead, read_at(cur, bands, x - fl * d));
        }
      }
      if (b + 1 < bands) {
        const float d = dithered ? dither_draw(tr) : tr;
        const Cf q1 = read_at(cur, bands, map_source_[b + 1] - d);
        phase = phase + mul_conj(out[b + 1], mul_conj(ps[b + 1], q1));
        if (b + l < bands) {
          const Cf ql = read_at(cur, bands, map_source_[b + l] - fl * d);
          phase = phase + mul_conj(out[b + l], mul_conj(ps[b + l], ql));
        }
      }
      float n = norm(phase);
      if (n <= kEnergyFloor) {
        phase = lead;
        n = norm(lead) + kEnergyFloor;
      }
      const Cf led = phase * std::sqrt(lead_energy / n);
      out[b] = led;
      for (std::size_t c = 0; c < channels; ++c) {
        if (c == m) {
          continue;
        }
        const std::size_t i = c * bands + b;
        const Cf other = predicted_spectrum_[i];
        Cf v = led * mul_conj(other, lead);
        float nv = norm(v);
        if (nv <= kEnergyFloor) {
          v = other;
          nv = norm(other) + kEnergyFloor;
        }
        output_[i] = v * std::sqrt(predicted_energy_[i] / nv);
      }
    }
  }
}

// The same computation for one channel without dither, where every phase relation is read at
// the same offsets from each band's source position: the relation that band b uses towards
// its lower neighbours is, conjugated, the one its upper neighbours use towards it, so each is
// computed once per band instead of twice. Results are bit-identical to the general loop.
void StretchEngine::align_phases_mono(std::size_t l, float d) {
  const std::size_t bands = bands_;
  const Cf* cur = current_.data();
  const Cf* ps = predicted_spectrum_.data();
  const float* pe = predicted_energy_.data();
  Cf* out = output_.data();
  Cf* u1 = relation_near_.data();
  Cf* ul = relation_far_.data();
  const float far = static_cast<float>(l) * d;
  for (std::size_t b = 0; b < bands; ++b) {
    const float x = map_source_[b];
    u1[b] = mul_conj(ps[b], read_at(cur, bands, x - d));
    ul[b] = mul_conj(ps[b], read_at(cur, bands, x - far));
  }
  for (std::size_t b = 0; b < bands; ++b) {
    Cf phase{};
    if (b > 0) {
      phase = phase + out[b - 1] * u1[b];
      if (b >= l) {
        phase = phase + out[b - l] * ul[b];
      }
    }
    if (b + 1 < bands) {
      phase = phase + mul_conj(out[b + 1], u1[b + 1]);
      if (b + l < bands) {
        phase = phase + mul_conj(out[b + l], ul[b + l]);
      }
    }
    float n = norm(phase);
    if (n <= kEnergyFloor) {
      phase = ps[b];
      n = norm(ps[b]) + kEnergyFloor;
    }
    out[b] = phase * std::sqrt(pe[b] / n);
  }
}

void StretchEngine::flush(float* output, std::size_t frames) {
  const std::size_t block = stft_.block();
  const std::size_t plain = std::min(frames, block);
  const std::size_t folded = std::min(frames, block - plain);
  stft_.settle_tail_weights(1.0F);
  for (std::size_t c = 0; c < channels_; ++c) {
    stft_.read_output(c, 0, plain, output + c, channels_);
    // What lies beyond the requested length is folded back onto its end, reversed and
    // negated, so the cut does not end on a step.
    for (std::size_t i = 0; i < folded; ++i) {
      float v = 0.0F;
      stft_.read_output(c, plain + i, 1, &v, 1);
      output[(frames - 1 - i) * channels_ + c] -= v;
    }
  }
  stft_.clear(0.1F);
  std::fill(output_.begin(), output_.end(), Cf{});
  std::fill(previous_.begin(), previous_.end(), Cf{});
}

}  // namespace quillon::voice
