// AppAudioSource: the sound of one running application (and of its child processes) as an
// AudioSource delivering 16000 Hz mono 16-bit PCM.
//
// A detached thread "app-audio-capture" records every PulseAudio playback stream (sink-input)
// whose owning process is in the application's process tree (never this application's own
// output) through a monitor stream, mixes them in time and appends the result to a buffer
// bounded to the newest 160000 bytes (5 s). A failed capture is tried three times in all. next_chunk takes
// everything gathered since the previous pull; it never yields an empty chunk: it waits for data,
// and ends the stream after three empty waits (about 9 s) or once the stop flag is raised.
//
// Ownership: the source and the capture thread share the buffer, the stop flag, the level and the
// wake-up; whichever ends last frees them. Dropping the source does not stop capture: only the
// stop flag does (the thread sees it within about 1 s).
#pragma once

#include "core/audio/audio_source.hpp"
#include "core/audio/capture/capture_level.hpp"
#include "core/audio/capture/data_ready.hpp"
#include "core/util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace quillon {

// What the capture thread hands its audio to; shared with the source.
class AppCaptureFeed {
 public:
  static constexpr std::size_t kMaxBuffered = 160000;

  AppCaptureFeed(std::uint32_t pid, bool include_tree, SharedLevel input_level)
      : pid_(pid), include_tree_(include_tree), input_level_(std::move(input_level)) {
    buffer_.reserve(16384);
  }

  // Producer (capture thread): one packet of 16 kHz mono s16 PCM. Stores its level, appends it
  // keeping the newest kMaxBuffered bytes, then wakes the consumer. A packet that is not a whole
  // number of samples is dropped with a warning.
  void deliver(std::span<const std::uint8_t> pcm);

  [[nodiscard]] std::uint32_t pid() const noexcept { return pid_; }
  [[nodiscard]] bool include_tree() const noexcept { return include_tree_; }
  [[nodiscard]] bool stop_requested() const noexcept { return stop_->load(); }
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }

  // Consumer: the whole buffer, leaving it empty.
  [[nodiscard]] std::vector<std::uint8_t> take();
  DataReady& data_ready() noexcept { return data_ready_; }

 private:
  std::uint32_t pid_;
  bool include_tree_;
  SharedLevel input_level_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex buffer_mutex_;
  std::vector<std::uint8_t> buffer_;
  DataReady data_ready_;
};

// The body of the capture thread: records until the feed's stop flag is raised (success) or
// capture fails (an error text).
using AppCaptureBody = std::function<Status(AppCaptureFeed&)>;

class AppAudioSource final : public AudioSource {
 public:
  struct Options {
    // One empty wait of next_chunk; the stream ends after three of them in one pull.
    std::chrono::milliseconds no_data_wait{3000};
    // The capture; empty means PulseAudio capture of the process tree (run_pulse_app_capture).
    AppCaptureBody capture;
    // Called as the capture thread's last act (lets tests see it end).
    std::function<void()> on_capture_end;
  };

  // Starts the capture thread for `pid` (with its descendants when include_tree) and returns at
  // once. The only failure is a thread that can't be started: "spawn: <reason>" (an audio error).
  [[nodiscard]] static Result<std::unique_ptr<AppAudioSource>> create(
      std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t pid, bool include_tree,
      SharedLevel input_level, Options options);
  [[nodiscard]] static Result<std::unique_ptr<AppAudioSource>> create(
      std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t pid, bool include_tree,
      SharedLevel input_level) {
    return create(sample_rate, channels, pid, include_tree, std::move(input_level), Options{});
  }

  boost::asio::awaitable<Chunk> next_chunk() override;
  [[nodiscard]] std::uint32_t sample_rate() const override { return sample_rate_; }
  [[nodiscard]] std::uint16_t channels() const override { return channels_; }

  // Raising it (from any thread) ends the stream and the capture thread.
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& stop_flag() const {
    return feed_->stop_flag();
  }

 private:
  AppAudioSource(std::shared_ptr<AppCaptureFeed> feed, std::uint32_t sample_rate,
                 std::uint16_t channels, std::chrono::milliseconds no_data_wait)
      : feed_(std::move(feed)),
        sample_rate_(sample_rate),
        channels_(channels),
        no_data_wait_(no_data_wait) {}

  std::shared_ptr<AppCaptureFeed> feed_;
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  std::chrono::milliseconds no_data_wait_;
};

}  // namespace quillon
