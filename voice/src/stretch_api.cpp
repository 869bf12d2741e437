/*
 * Wraps the C++ stretch engine in plain functions over a heap-allocated handle. Creation sizes the
 * engine from the sample rate; the other calls convert arguments and forward to the engine inside
 * the handle, where all signal state lives.
 */
#include "voice/src/stretch_api.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "voice/src/stretch_engine.hpp"

struct StretchHandle {
  quillon::voice::StretchEngine engine;
  std::size_t channels = 1;
};

namespace {

StretchHandle* create(int32_t channels, float sample_rate, StretchHandle* handle) {
  // Zero or negative counts become one channel, so the engine never gets empty band arrays.
  const auto c = static_cast<std::size_t>(std::max<int32_t>(1, channels));
  const double rate = static_cast<double>(sample_rate);
  // The cast truncates: 48000 Hz gives a block of 5760 frames and a hop of 1440.
  const auto block = static_cast<std::size_t>(rate * 0.12);
  const auto interval = static_cast<std::size_t>(rate * 0.03);
  handle->channels = c;
  handle->engine.configure(c, block, interval);
  return handle;
}

// 12 semitones give 2, -12 give 0.5; 0 gives exactly 1, which the engine tests for to skip pitch
// mapping.
float semitones_to_factor(float semitones) {
  return static_cast<float>(std::pow(2.0, static_cast<double>(semitones) / 12.0));
}

}  // namespace

StretchHandle* stretch_create(int32_t channels, float sample_rate) {
  return create(channels, sample_rate, new StretchHandle{});
}

namespace quillon::voice::testing {
StretchHandle* stretch_create_seeded(int32_t channels, float sample_rate, uint32_t seed) {
  // The 1 is overwritten when create() stores the clamped count.
  return create(channels, sample_rate, new StretchHandle{StretchEngine(seed), 1});
}
}  // namespace quillon::voice::testing

void stretch_destroy(StretchHandle* handle) { delete handle; }

void stretch_process(StretchHandle* handle, const float* input, int32_t input_frames,
                     float* output, int32_t output_frames) {
  // Clamping comes before the cast, since a negative count would wrap to a huge size.
  handle->engine.process(input, static_cast<std::size_t>(std::max<int32_t>(0, input_frames)),
                         output, static_cast<std::size_t>(std::max<int32_t>(0, output_frames)));
}

void stretch_flush(StretchHandle* handle, float* output, int32_t frames) {
  handle->engine.flush(output, static_cast<std::size_t>(std::max<int32_t>(0, frames)));
}

int64_t stretch_output_latency(StretchHandle* handle) {
  return static_cast<int64_t>(handle->engine.output_latency());
}

void stretch_reset(StretchHandle* handle) { handle->engine.reset(); }

void stretch_set_transpose_semitones(StretchHandle* handle, float semitones, float tonality) {
  handle->engine.set_pitch_factor(semitones_to_factor(semitones), tonality);
}

// With follow_pitch nonzero, a pitch shift triggers envelope shaping even at 0 semitones.
void stretch_set_formant_semitones(StretchHandle* handle, float semitones, int32_t follow_pitch) {
  handle->engine.set_formant_factor(semitones_to_factor(semitones), follow_pitch != 0);
}
