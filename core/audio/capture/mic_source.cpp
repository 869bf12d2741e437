/*
 * Turns device blocks into a byte queue that next_chunk empties in small pieces. Both input
 * callbacks reduce a block to 16-bit mono and hand it to deliver, which converts the rate,
 * measures the level and appends the bytes. The queue is the meeting point of the callback thread
 * and the reader, so it is touched only under its lock; the scratch vectors belong to the callback
 * side alone.
 */
#include "core/audio/capture/mic_source.hpp"

#include "core/audio/capture/capture_level.hpp"
#include "core/audio/capture/downmix.hpp"
#include "core/util/log.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quillon {

nlohmann::ordered_json to_json(const MicDevice& device) {
  nlohmann::ordered_json j;
  j["id"] = device.id;
  j["name"] = device.name;
  return j;
}

RealMicrophoneSource::RealMicrophoneSource(std::uint32_t device_rate, std::uint16_t device_channels,
                                           SharedLevel input_level)
    : input_level_(std::move(input_level)),
      device_channels_(std::max<std::uint16_t>(device_channels, 1)),
      converter_(Resampler::create(device_rate, 16000)) {
  buffer_.reserve(16384);
}

RealMicrophoneSource::~RealMicrophoneSource() { stream_.reset(); }

void RealMicrophoneSource::on_input_f32(std::span<const float> block) {
  mono_mean(block, device_channels_, mono_f32_);
  mono_.resize(mono_f32_.size());
  std::transform(mono_f32_.begin(), mono_f32_.end(), mono_.begin(), float_to_i16);
  deliver(mono_, "[MIC-F32]");
}

void RealMicrophoneSource::on_input_i16(std::span<const std::int16_t> block) {
  const std::size_t frames = block.size() / device_channels_;
  mono_.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    // 32 bits suffice: even 65535 channels at -32768 sum to -2147450880. The division below rounds
    // toward zero.
    std::int32_t sum = 0;
    for (std::size_t c = 0; c < device_channels_; ++c) sum += block[f * device_channels_ + c];
    mono_[f] = static_cast<std::int16_t>(sum / static_cast<std::int32_t>(device_channels_));
  }
  deliver(mono_, "[MIC-I16]");
}

void RealMicrophoneSource::deliver(std::span<const std::int16_t> mono, const char* tag) {
  mono_bytes_.resize(mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    // Made unsigned before splitting: -2 becomes 0xFFFE, stored as FE, FF.
    const auto v = static_cast<std::uint16_t>(mono[i]);
    mono_bytes_[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    mono_bytes_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  std::vector<std::uint8_t> converted;
  {
    std::lock_guard lock(converter_mutex_);
    converted = converter_ ? converter_->process(mono_bytes_) : mono_bytes_;
  }
  // Without converted bytes, the buffer and the last level stay as they are.
  if (converted.empty()) return;

  const float rms = pcm_rms(converted);
  const float level = microphone_level(rms);
  {
    std::lock_guard lock(buffer_mutex_);
    buffer_.insert(buffer_.end(), converted.begin(), converted.end());
    // Drops from the front: 159000 bytes plus 3000 make 162000, so the oldest 2000 go.
    if (buffer_.size() > kMaxBuffered) {
      buffer_.erase(buffer_.begin(),
                    buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_.size() - kMaxBuffered));
    }
    if (input_level_) input_level_->store(level, std::memory_order_relaxed);
  }
  if (level > 0.01F) log::logger().debug("{} rms={} boosted={}", tag, rms, level);
}

boost::asio::awaitable<AudioSource::Chunk> RealMicrophoneSource::next_chunk() {
  // Tested before the buffer, so bytes still queued when the flag is raised are not delivered.
  if (stop_->load()) co_return Chunk::end();
  std::vector<std::uint8_t> chunk;
  {
    std::lock_guard lock(buffer_mutex_);
    // Clearing the lowest bit keeps samples whole: 7 bytes waiting give a chunk of 6.
    const std::size_t k = std::min(buffer_.size(), kMaxChunk) & ~std::size_t{1};
    if (k > 0) {
      chunk.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(k));
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  if (!chunk.empty()) co_return Chunk::data(std::move(chunk));
  // The buffer lock is already released here, so it isn't held across the suspension. The 1 ms
  // pause keeps a caller that pulls in a loop from spinning; it gets an empty chunk, not the end.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  std::chrono::milliseconds(1));
  boost::system::error_code ignored;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  co_return Chunk::empty();
}

}  // namespace quillon
