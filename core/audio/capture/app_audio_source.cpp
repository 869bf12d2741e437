/*
 * Hands PCM from a detached capture thread to a coroutine that pulls it. The thread's body calls
 * deliver, which appends to the shared feed and signals; next_chunk drains the feed or waits for
 * that signal. Both sides hold a share of the feed, so either may end first.
 */
#include "core/audio/capture/app_audio_source.hpp"

#include "core/audio/capture/app_capture_pulse.hpp"
#include "core/util/log.hpp"

#include <pthread.h>

#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace quillon {
namespace {
constexpr std::string_view kCaptureThreadName = "app-audio-capture";
}  // namespace



void AppCaptureFeed::deliver(std::span<const std::uint8_t> pcm) {
  if (pcm.empty()) return;
  if (pcm.size() % 2 != 0) {
    log::warn("WASAPI loopback: dropping partial frame ({} bytes, {} bpf)", pcm.size(), 2);
    return;
  }
  if (input_level_) input_level_->store(application_level(pcm_rms(pcm)), std::memory_order_relaxed);
  {
    std::lock_guard lock(buffer_mutex_);
    buffer_.insert(buffer_.end(), pcm.begin(), pcm.end());
    // The oldest bytes go first: 158000 held plus 4000 new makes 162000, so the front 2000 are
    // erased. Limit and packets are even, so no sample is split.
    if (buffer_.size() > kMaxBuffered) {
      buffer_.erase(buffer_.begin(),
                    buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_.size() - kMaxBuffered));
    }
  }
  // Signalled after the lock is released, so a woken consumer need not wait for it.
  data_ready_.notify();
}

std::vector<std::uint8_t> AppCaptureFeed::take() {
  std::vector<std::uint8_t> out;
  std::lock_guard lock(buffer_mutex_);
  // Swapping keeps the lock short: no samples are copied while the producer may be waiting.
  out.swap(buffer_);
  return out;
}

Result<std::unique_ptr<AppAudioSource>> AppAudioSource::create(
    std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t pid, bool include_tree,
    SharedLevel input_level, Options options) {
  auto feed = std::make_shared<AppCaptureFeed>(pid, include_tree, std::move(input_level));
  log::info("AppAudioSource: capturing pid={} include_tree={}", pid, include_tree);
  AppCaptureBody body = options.capture
                            ? std::move(options.capture)
                            : AppCaptureBody([](AppCaptureFeed& f) { return run_pulse_app_capture(f); });
  try {
    std::thread thread([feed, body = std::move(body), on_end = std::move(options.on_capture_end)] {
      // Linux keeps 15 bytes of a thread's name: "app-audio-capture" shows as "app-audio-captu".
      pthread_setname_np(pthread_self(), std::string(kCaptureThreadName).substr(0, 15).c_str());
      Status outcome = body(*feed);
      // The source is not told of a failure; its consumer notices only through empty waits.
      if (!outcome.ok()) log::error("AppAudioSource capture failed: {}", outcome.error());
      if (on_end) on_end();
    });
    thread.detach();
  } catch (const std::system_error& e) {
    return fail("spawn: {}", e.what());
  }
  return std::unique_ptr<AppAudioSource>(
      new AppAudioSource(std::move(feed), sample_rate, channels, options.no_data_wait));
}

boost::asio::awaitable<AudioSource::Chunk> AppAudioSource::next_chunk() {
  int empty_waits = 0;
  for (;;) {
    // Checked before the buffer, so audio still queued when the flag is raised is not delivered.
    if (feed_->stop_requested()) co_return Chunk::end();
    std::vector<std::uint8_t> content = feed_->take();
    if (!content.empty()) co_return Chunk::data(std::move(content));
    // A true result rechecks flag and buffer without counting as an empty wait.
    if (co_await feed_->data_ready().wait(no_data_wait_)) continue;
    if (++empty_waits == 3) {
      log::warn("AppAudioSource: no data for ~9 s, capture likely dead \xE2\x80\x94 ending session");
      co_return Chunk::end();
    }
  }
}

}  // namespace quillon
