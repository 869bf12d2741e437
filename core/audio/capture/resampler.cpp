/*
 * Both entry points append float samples to pending_ and then share one conversion, which runs the
 * Speex state until the input is used up or no progress is made, removes what was consumed and
 * encodes the output as bytes. The pending lock is held for the whole call, so samples reach the
 * converter in the order they were appended. Objects come only from create(), which hands over a
 * state that is already valid.
 */
#include "core/audio/capture/resampler.hpp"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>

namespace quillon {

void Resampler::StateDeleter::operator()(SpeexResamplerState_* state) const noexcept {
  speex_resampler_destroy(state);
}

std::unique_ptr<Resampler> Resampler::create(std::uint32_t input_rate, std::uint32_t output_rate) {
  // Also keeps ratio_ finite and above zero, since later sizes are computed by dividing by it.
  if (input_rate == 0 || output_rate == 0) return nullptr;
  int err = 0;
  SpeexResamplerState* raw = speex_resampler_init(1, input_rate, output_rate, 10, &err);
  if (raw == nullptr || err != RESAMPLER_ERR_SUCCESS) {
    if (raw != nullptr) speex_resampler_destroy(raw);
    return nullptr;
  }
  std::unique_ptr<SpeexResamplerState_, StateDeleter> state(raw);
  return std::unique_ptr<Resampler>(new Resampler(std::move(state), input_rate, output_rate));
}

Resampler::Resampler(std::unique_ptr<SpeexResamplerState_, StateDeleter> state,
                     std::uint32_t input_rate, std::uint32_t output_rate)
    : state_(std::move(state)),
      input_rate_(input_rate),
      output_rate_(output_rate),
      ratio_(static_cast<double>(input_rate) / static_cast<double>(output_rate)) {
  // Room for 100 ms of input, for example 4800 samples at 48000 Hz.
  pending_.reserve(input_rate / 10);
}

Resampler::~Resampler() = default;

std::size_t Resampler::output_room(std::size_t pending) const {
  // From 48000 to 16000 Hz the ratio is 3, so 480 pending samples give 160 expected and 176 + 16 =
  // 192 of room.
  const auto expected = static_cast<std::size_t>(std::ceil(static_cast<double>(pending) / ratio_));
  return static_cast<std::size_t>(static_cast<double>(expected) * 1.1) + 16;
}

std::int16_t float_to_i16(float x) noexcept {
  // Samples from other programs may be NaN; clamp passes NaN through, and converting NaN to an
  // integer is undefined.
  if (std::isnan(x)) return 0;
  // Scaling by 32767 makes 1.0 fit exactly; -1.0 becomes -32767, so -32768 is not produced.
  const float clamped = std::clamp(x, -1.0F, 1.0F);
  return static_cast<std::int16_t>(std::round(clamped * 32767.0F));
}

std::vector<std::uint8_t> Resampler::process(std::span<const std::uint8_t> bytes) {
  const std::size_t count = bytes.size() / 2;
  if (count == 0) return {};

  std::lock_guard pending_lock(pending_mutex_);
  for (std::size_t i = 0; i < count; ++i) {
    // The bytes are joined unsigned and then reinterpreted: 0x00 0x80 becomes 0x8000, which is
    // -32768 and so -1.0.
    const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                             (static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8));
    pending_.push_back(static_cast<float>(s) / 32768.0F);
  }
  return convert_pending();
}

std::vector<std::uint8_t> Resampler::process_f32(std::span<const float> samples) {
  if (samples.empty()) return {};
  std::lock_guard pending_lock(pending_mutex_);
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  return convert_pending();
}

std::vector<std::uint8_t> Resampler::convert_pending() {
  std::size_t n = pending_.size();
  std::vector<float> out(output_room(n), 0.0F);
  std::size_t consumed = 0;
  std::size_t written = 0;
  {
    std::lock_guard state_lock(state_mutex_);
    while (n > 0) {
      const auto wanted = static_cast<std::size_t>(std::ceil(static_cast<double>(n) / ratio_));
      auto in_len = static_cast<spx_uint32_t>(n);
      auto out_len = static_cast<spx_uint32_t>(std::min(out.size() - written, wanted));
      // On entry the two lengths are the available input and room; on return they hold what was
      // consumed and written, which the counters below rely on.
      const int err = speex_resampler_process_float(state_.get(), 0, pending_.data() + consumed,
                                                    &in_len, out.data() + written, &out_len);
      consumed += in_len;
      written += out_len;
      n -= in_len;
      // Without the zero check, a full output buffer would make this loop spin forever. Unconsumed
      // samples stay in pending_.
      if (err != RESAMPLER_ERR_SUCCESS || in_len == 0) break;
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));

  std::vector<std::uint8_t> result(written * 2);
  for (std::size_t i = 0; i < written; ++i) {
    // Unsigned, so that the shift yields the plain high byte: -2 is 0xFFFE and goes out as FE FF.
    const auto v = static_cast<std::uint16_t>(float_to_i16(out[i]));
    result[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    result[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return result;
}

}  // namespace quillon
