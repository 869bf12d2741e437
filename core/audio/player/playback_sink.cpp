/*
 * Feeds one float source through a Speex resampler into the blocks an output stream asks for.
 * Control code creates the sink, gives it a source and a speed and calls play(); after that
 * render() does the work. It uses up the block in input_, has refill() pull the next one when that
 * is empty, and writes the resampled frames with channel mapping and a volume ramp. Volume, play
 * state and end of source cross threads as atomics, while the resampler, ratio_ and the buffers
 * have no protection of their own.
 */
#include "core/audio/player/playback_sink.hpp"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "equalizer/flush_denormals.hpp"

namespace quillon {
namespace {

// Quality 5 of 10: clean at the speeds offered (0.05 to 4) for a fraction of the cost of 10,
// which matters on the output thread at speed 4 (the filter grows with the down-sampling factor).
constexpr int kResamplerQuality = 5;

// Speex takes the rate ratio as a fraction; speeds are kept to 1/100 of a hertz of source rate.
constexpr double kRateScale = 100.0;

float usable_speed(float speed) noexcept {
  return std::isfinite(speed) && speed > 0.0f ? speed : 1.0f;
}

}  // namespace

Result<std::unique_ptr<PlaybackSink>> PlaybackSink::create(const OutputConfig& stream,
                                                           std::uint32_t source_rate,
                                                           std::uint16_t source_channels) {
  // The rates and channel counts later serve as divisors and buffer sizes, so zero is refused
  // before anything is built.
  if (stream.channels == 0 || stream.sample_rate == 0 || source_rate == 0 || source_channels == 0) {
    return fail("unusable format: {} Hz/{} ch source to {} Hz/{} ch output", source_rate,
                source_channels, stream.sample_rate, stream.channels);
  }
  int error = 0;
  SpeexResamplerState* resampler =
      speex_resampler_init(source_channels, source_rate, stream.sample_rate, kResamplerQuality, &error);
  if (resampler == nullptr) return fail("resampler: {}", speex_resampler_strerror(error));
  // The filter's leading zeros would otherwise delay the first sound by half a filter length.
  speex_resampler_skip_zeros(resampler);
  // The sink owns the resampler from here on and destroys it in its destructor.
  return std::unique_ptr<PlaybackSink>(
      new PlaybackSink(resampler, stream.sample_rate, source_rate, source_channels));
}

PlaybackSink::PlaybackSink(SpeexResamplerState_* resampler, std::uint32_t output_rate,
                           std::uint32_t source_rate, std::uint16_t source_channels)
    : resampler_(resampler),
      output_rate_(output_rate),
      source_rate_(source_rate),
      source_channels_(source_channels),
      ratio_(static_cast<double>(source_rate) / output_rate),
      input_(std::size_t{kBlockFrames} * source_channels),
      resampled_(std::size_t{kBlockFrames} * source_channels) {}

PlaybackSink::~PlaybackSink() { speex_resampler_destroy(resampler_); }

void PlaybackSink::set_volume(float volume) noexcept {
  // A NaN or infinity would spread through the gain ramp into the output, so it becomes silence
  // instead.
  volume_.store(std::isfinite(volume) ? volume : 0.0f, std::memory_order_relaxed);
}

void PlaybackSink::set_speed(float speed) {
  const double input_rate = source_rate_ * static_cast<double>(usable_speed(speed));
  // For a 44100 Hz source at speed 1.5 and 48000 Hz output, num is 6615000 and den 4800000, a
  // ratio of 1.378125. The lower bound keeps the numerator from rounding to zero at tiny speeds.
  const auto num = static_cast<spx_uint32_t>(std::max(1.0, std::round(input_rate * kRateScale)));
  const auto den = static_cast<spx_uint32_t>(output_rate_ * kRateScale);
  speex_resampler_set_rate_frac(resampler_, num, den,
                                static_cast<spx_uint32_t>(std::max(1.0, std::round(input_rate))),
                                output_rate_);
  // Taken from the rounded fraction, so refill() estimates with the same ratio the resampler uses.
  ratio_ = static_cast<double>(num) / den;
}

Status PlaybackSink::append(std::unique_ptr<StreamingSource> source) {
  // The resampler and both buffers were set up for this channel count and rate, and render()
  // relies on them without checking again.
  if (!source || source->sample_rate() != source_rate_ || source->channels() != source_channels_) {
    return fail("source format does not match the sink");
  }
  source_ = std::move(source);
  ended_.store(false, std::memory_order_release);
  return {};
}

// Output thread.
void PlaybackSink::refill(std::size_t output_frames_wanted) noexcept {
  // Pull about what the wanted output needs so that the ring, not this buffer, holds the queue.
  const double want = std::ceil(static_cast<double>(output_frames_wanted) * ratio_) + 2.0;
  // At a ratio of 1.378125, 480 output frames need 661.5 source frames, so 664 are pulled with the
  // margin. The upper bound is the size of input_; render() comes back for more.
  const std::size_t frames = static_cast<std::size_t>(std::clamp(want, 1.0, double{kBlockFrames}));
  const std::size_t values = frames * source_channels_;
  std::size_t got = 0;
  if (source_ && !ended_.load(std::memory_order_relaxed)) {
    got = source_->pull(std::span<float>(input_.data(), values));
    // A short pull counts as the end, not as a passing gap: the source is not pulled again unless
    // append() resets the flag.
    if (got < values) ended_.store(true, std::memory_order_release);
  }
  // Zeros replace what the previous block left behind. After the end they also push the last sound
  // out of the resampler's filter.
  std::fill(input_.begin() + static_cast<std::ptrdiff_t>(got),
            input_.begin() + static_cast<std::ptrdiff_t>(values), 0.0f);
  input_pos_ = 0;
  input_frames_ = frames;
}

// Output thread.
void PlaybackSink::render(std::span<float> out, std::uint16_t channels) noexcept {
  if (channels == 0) return;
  // Pairs with the release store in play(), which makes the starting applied_volume_ visible here.
  if (!playing_.load(std::memory_order_acquire)) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  ScopedFlushDenormals flush_denormals;
  const std::size_t frames = out.size() / channels;
  const float target = volume_.load(std::memory_order_relaxed);
  // The step is added before each frame is scaled, so the last frame lands on the target. From 1.0
  // to 0.5 over 480 frames it is about -0.00104.
  const float step = frames > 0 ? (target - applied_volume_) / static_cast<float>(frames) : 0.0f;
  float gain = applied_volume_;
  const std::size_t in_channels = source_channels_;

  std::size_t done = 0;
  while (done < frames) {
    if (input_pos_ == input_frames_) refill(frames - done);
    auto in_len = static_cast<spx_uint32_t>(input_frames_ - input_pos_);
    // Lengths are frames per channel. resampled_ holds kBlockFrames of them, so a larger request
    // takes several passes, and the call overwrites both lengths with what it really used and
    // produced.
    auto out_len = static_cast<spx_uint32_t>(std::min<std::size_t>(frames - done, kBlockFrames));
    speex_resampler_process_interleaved_float(resampler_, input_.data() + input_pos_ * in_channels,
                                              &in_len, resampled_.data(), &out_len);
    input_pos_ += in_len;
    if (in_len == 0 && out_len == 0) break;  // cannot happen with input available; never spin

    for (std::size_t f = 0; f < out_len; ++f, ++done) {
      const float* from = resampled_.data() + f * in_channels;
      float* to = out.data() + done * channels;
      gain += step;
      // Equal layouts copy straight, mono is repeated on each output channel, and a mono output
      // gets the average. Otherwise channels match by index: 6 into 2 keeps the first two, 2 into
      // 6 leaves four silent.
      if (in_channels == channels) {
        for (std::size_t c = 0; c < channels; ++c) to[c] = from[c] * gain;
      } else if (in_channels == 1) {
        for (std::size_t c = 0; c < channels; ++c) to[c] = from[0] * gain;
      } else if (channels == 1) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < in_channels; ++c) sum += from[c];
        to[0] = sum / static_cast<float>(in_channels) * gain;
      } else {
        for (std::size_t c = 0; c < channels; ++c) to[c] = c < in_channels ? from[c] * gain : 0.0f;
      }
    }
  }
  // Covers frames left by an early break and values beyond the last whole frame.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(done * channels), out.end(), 0.0f);
  // Storing the target rather than `gain` drops the rounding error summed up over the steps.
  applied_volume_ = target;
}

}  // namespace quillon
