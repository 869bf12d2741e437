// The application source's capture on PulseAudio: every playback stream (sink-input) whose owner
// is in the application's process tree is recorded through a monitor stream at 16 kHz mono s16,
// and the streams are mixed into the source's feed.
//
// Threads: this body runs on the "app-audio-capture" thread; the monitor streams' read callbacks
// run on the connection's main-loop thread and only queue bytes (under the loop lock) and wake the
// capture thread, which does the mixing, the level and the feed's buffer.
#include "core/audio/capture/app_capture_pulse.hpp"

#include "core/audio/capture/process_table.hpp"
#include "core/audio/capture/sink_inputs.hpp"
#include "core/audio/pulse/pulse_connection.hpp"
#include "core/util/log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>

namespace quillon {
namespace {

using namespace std::chrono_literals;

constexpr pa_sample_spec kCaptureSpec{PA_SAMPLE_S16LE, 16000, 1};

// Wakes the capture thread: new bytes or a change in the sink-inputs.
struct Wake {
  std::mutex mutex;
  std::condition_variable cv;
  bool data = false;
  bool changed = true;  // the first pass looks for streams

  void notify(bool change) {
    {
      std::lock_guard lock(mutex);
      (change ? changed : data) = true;
    }
    cv.notify_one();
  }
};

struct Monitor {
  pulse::StreamPtr stream;
  std::vector<std::uint8_t> pending;  // guarded by the loop lock
  Wake* wake = nullptr;
};

// Main-loop thread, loop lock held.
void on_monitor_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* monitor = static_cast<Monitor*>(userdata);
  bool any = false;
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
    if (data != nullptr) {
      const auto* first = static_cast<const std::uint8_t*>(data);
      monitor->pending.insert(monitor->pending.end(), first, first + bytes);
      any = true;
    }
    pa_stream_drop(stream);
  }
  if (any) monitor->wake->notify(false);
}

void on_subscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
  static_cast<Wake*>(userdata)->notify(true);
}

class Capture {
 public:
  Capture(std::shared_ptr<pulse::PulseConnection> connection, AppCaptureFeed& feed,
          const AppCaptureTimings& timings)
      : connection_(std::move(connection)), feed_(feed), timings_(timings) {}

  ~Capture() {
    pulse::PulseConnection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    for (auto& [index, monitor] : monitors_) close(*monitor);
    monitors_.clear();
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  Status run() {
    {
      pulse::PulseConnection::Lock lock(*connection_);
      pa_context_set_subscribe_callback(connection_->context(), on_subscription, &wake_);
      pulse::OperationPtr op(pa_context_subscribe(connection_->context(),
                                                  PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
      if (!op) return fail("PulseAudio subscribe failed: {}", connection_->last_error());
    }
    log::info("AppAudioSource: watching pid={} for playback streams", feed_.pid());
    while (!feed_.stop_requested()) {
      bool changed = false;
      {
        std::unique_lock lock(wake_.mutex);
        wake_.cv.wait_for(lock, timings_.poll, [this] { return wake_.data || wake_.changed; });
        changed = wake_.changed;
        wake_.changed = false;
        wake_.data = false;
      }
      if (feed_.stop_requested()) break;
      {
        pulse::PulseConnection::Lock lock(*connection_);
        if (!connection_->ready()) {
          return fail("PulseAudio connection lost: {}", connection_->last_error());
        }
      }
      if (changed) {
        if (Status s = attach_tree_streams(); !s.ok()) return s;
      }
      mix_into_feed();
    }
    return {};
  }

 private:
  // Monitors every sink-input of the process tree that has none yet; drops monitors whose
  // sink-input is gone.
  Status attach_tree_streams() {
    auto inputs = pulse::list_sink_inputs(*connection_);
    if (!inputs) return fail("{}", inputs.error());
    // Only this thread changes monitors_; /proc is read before the loop lock is taken.
    std::unordered_set<std::uint32_t> present;
    std::vector<pulse::SinkInput> wanted;
    for (const pulse::SinkInput& input : *inputs) {
      present.insert(input.index);
      if (!input.owner_pid || monitors_.contains(input.index)) continue;
      const bool ours = feed_.include_tree() ? in_process_tree(*input.owner_pid, feed_.pid())
                                             : *input.owner_pid == feed_.pid();
      if (ours) wanted.push_back(input);
    }
    pulse::PulseConnection::Lock lock(*connection_);
    for (const pulse::SinkInput& input : wanted) {
      if (auto monitor = open(input.index)) {
        log::info("AppAudioSource: recording stream {} of pid {}", input.index, *input.owner_pid);
        monitors_.emplace(input.index, std::move(monitor));
      }
    }
    for (auto it = monitors_.begin(); it != monitors_.end();) {
      const pa_stream_state_t state = pa_stream_get_state(it->second->stream.get());
      if (!present.contains(it->first) || !PA_STREAM_IS_GOOD(state)) {
        close(*it->second);
        it = monitors_.erase(it);
      } else {
        ++it;
      }
    }
    return {};
  }

  // Loop lock held.
  std::unique_ptr<Monitor> open(std::uint32_t sink_input) {
    auto monitor = std::make_unique<Monitor>();
    monitor->wake = &wake_;
    monitor->stream.reset(
        pa_stream_new(connection_->context(), "Application capture", &kCaptureSpec, nullptr));
    if (!monitor->stream) return nullptr;
    pa_stream* s = monitor->stream.get();
    if (pa_stream_set_monitor_stream(s, sink_input) < 0) return nullptr;
    pa_stream_set_read_callback(s, on_monitor_read, monitor.get());
    pa_buffer_attr attr{};
    attr.maxlength = std::numeric_limits<std::uint32_t>::max();
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &kCaptureSpec));
    attr.tlength = attr.prebuf = attr.minreq = std::numeric_limits<std::uint32_t>::max();
    // No device: the server records from the monitor of the sink the stream plays on.
    if (pa_stream_connect_record(s, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      pa_stream_set_read_callback(s, nullptr, nullptr);
      log::warn("AppAudioSource: cannot record stream {}: {}", sink_input, connection_->last_error());
      return nullptr;
    }
    return monitor;
  }

  // Loop lock held.
  static void close(Monitor& monitor) {
    pa_stream_set_read_callback(monitor.stream.get(), nullptr, nullptr);
    if (pa_stream_get_state(monitor.stream.get()) != PA_STREAM_UNCONNECTED) {
      pa_stream_disconnect(monitor.stream.get());
    }
  }

  // Sums what every stream delivered since the last pass, sample by sample from each stream's
  // oldest byte, so one stream alone passes through unchanged.
  void mix_into_feed() {
    {
      pulse::PulseConnection::Lock lock(*connection_);
      mix_.clear();
      for (auto& [index, monitor] : monitors_) {
        const std::size_t samples = monitor->pending.size() / 2;
        if (mix_.size() < samples) mix_.resize(samples, 0);
        for (std::size_t i = 0; i < samples; ++i) {
          mix_[i] += static_cast<std::int16_t>(
              static_cast<std::uint16_t>(monitor->pending[2 * i]) |
              (static_cast<std::uint16_t>(monitor->pending[2 * i + 1]) << 8));
        }
        // An odd trailing byte waits for its partner.
        monitor->pending.erase(monitor->pending.begin(),
                               monitor->pending.begin() + static_cast<std::ptrdiff_t>(samples * 2));
      }
    }
    if (mix_.empty()) return;
    out_.resize(mix_.size() * 2);
    for (std::size_t i = 0; i < mix_.size(); ++i) {
      const auto v = static_cast<std::uint16_t>(
          static_cast<std::int16_t>(std::clamp<std::int32_t>(mix_[i], -32768, 32767)));
      out_[2 * i] = static_cast<std::uint8_t>(v & 0xff);
      out_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    feed_.deliver(out_);
  }

  std::shared_ptr<pulse::PulseConnection> connection_;
  AppCaptureFeed& feed_;
  AppCaptureTimings timings_;
  Wake wake_;
  std::map<std::uint32_t, std::unique_ptr<Monitor>> monitors_;
  std::vector<std::int32_t> mix_;
  std::vector<std::uint8_t> out_;
};

}  // namespace

Status run_pulse_app_capture(AppCaptureFeed& feed, const AppCaptureTimings& timings) {
  auto connection = pulse::PulseConnection::connect("Quillon");
  if (!connection) return fail("{}", connection.error());
  Capture capture(std::move(connection).value(), feed, timings);
  return capture.run();
}

}  // namespace quillon
